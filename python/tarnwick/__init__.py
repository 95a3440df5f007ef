"""tarnwick: an OWL 2 DL reasoner whose reasoning core is the native
extension ``tarnwick._native``."""

from tarnwick._version import __version__
from tarnwick import exceptions

__all__ = ["__version__", "exceptions"]
