# The single source of the package version. The native extension embeds this
# file at build time and reads its version line on import.
__version__ = "0.2.0"
