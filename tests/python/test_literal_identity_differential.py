"""Literal identities against independent Python references.

The native identities come from the small printer that the C++ test build
puts beside the unit tests (build/wheel/literal_identity_printer; scripts/test
builds it). Integers, decimals and rationals are compared with
`fractions.Fraction` (reduced, signed hexadecimal tokens); doubles with Python's
correctly rounded `float()` and with an exact round-half-even of the `Fraction`
written here; floats with the same exact rounding to 24 bits. Seeded random
forms, valid and invalid, plus the halfway, subnormal, overflow and limit
cases where conversions go wrong.
"""

import random
import re
import struct
import subprocess
from decimal import Decimal
from fractions import Fraction
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
PRINTER = ROOT / "build" / "wheel" / "literal_identity_printer"
XSD = "http://www.w3.org/2001/XMLSchema#"
RATIONAL = "http://www.w3.org/2002/07/owl#rational"

BOUNDS = {
    "integer": (None, None),
    "nonNegativeInteger": (0, None),
    "positiveInteger": (1, None),
    "nonPositiveInteger": (None, 0),
    "negativeInteger": (None, -1),
    "long": (-(2**63), 2**63 - 1),
    "int": (-(2**31), 2**31 - 1),
    "short": (-(2**15), 2**15 - 1),
    "byte": (-128, 127),
    "unsignedLong": (0, 2**64 - 1),
    "unsignedInt": (0, 2**32 - 1),
    "unsignedShort": (0, 2**16 - 1),
    "unsignedByte": (0, 255),
}

INTEGER_FORM = re.compile(r"[+-]?[0-9]+")
DECIMAL_FORM = re.compile(r"[+-]?([0-9]+(\.[0-9]*)?|\.[0-9]+)")
FLOAT_FORM = re.compile(r"[+-]?([0-9]+(\.[0-9]*)?|\.[0-9]+)([eE][+-]?[0-9]+)?")


def identities(pairs):
    if not PRINTER.exists():
        pytest.fail(f"{PRINTER} is missing: build the C++ tests with scripts/build --tests")
    text = "".join(f"{iri}\t{form}\n" for iri, form in pairs)
    done = subprocess.run([str(PRINTER)], input=text, capture_output=True, text=True, check=True, timeout=300)
    lines = done.stdout.split("\n")
    assert lines[-1] == ""
    assert len(lines) - 1 == len(pairs)
    return lines[:-1]


def compare(cases):
    """cases: (iri, form, expected) triples; reports every disagreement."""
    got = identities([(iri, form) for iri, form, _ in cases])
    wrong = [(iri, form, want, have) for (iri, form, want), have in zip(cases, got) if want != have]
    assert not wrong, "\n".join(f"{iri} {form!r}: expected {want} got {have}" for iri, form, want, have in wrong[:20])


def token(n):
    return ("-" if n < 0 else "+") + format(abs(n), "x")


def rational_identity(value):
    value = Fraction(value)
    return f'["numeric-rational-hex-v1","{token(value.numerator)}","{token(value.denominator)}"]'


def invariant(message):
    return f"error NATIVE_ENCODED_INVARIANT {message}"


def resource(message):
    return f"error NATIVE_ENCODED_RESOURCE_LIMIT {message}"


def round_to_ieee(value, fraction_bits, exponent_bits):
    """The bits of |value| rounded to nearest, ties to even (no sign)."""
    bias = 2 ** (exponent_bits - 1) - 1
    infinity = (2**exponent_bits - 1) << fraction_bits
    if value == 0:
        return 0
    e = value.numerator.bit_length() - value.denominator.bit_length()
    if Fraction(2) ** e > value:
        e -= 1
    e = max(e, 1 - bias)  # below the normal range the scale is fixed
    scaled = value / Fraction(2) ** (e - fraction_bits)
    q, r = divmod(scaled.numerator, scaled.denominator)
    rest = Fraction(r, scaled.denominator)
    if rest > Fraction(1, 2) or (rest == Fraction(1, 2) and q % 2 == 1):
        q += 1
    if q == 2 ** (fraction_bits + 1):
        q //= 2
        e += 1
    if e > bias:
        return infinity
    if q < 2**fraction_bits:
        return q  # subnormal
    return ((e + bias) << fraction_bits) | (q - 2**fraction_bits)


def ieee_identity(form, double_width):
    fraction_bits, exponent_bits, digits, name = (52, 11, 16, "float64") if double_width else (23, 8, 8, "float32")
    sign = 1 << (fraction_bits + exponent_bits)
    infinity = (2**exponent_bits - 1) << fraction_bits
    if form in ("INF", "+INF"):
        bits = infinity
    elif form == "-INF":
        bits = infinity | sign
    elif form == "NaN":
        bits = infinity | (1 << (fraction_bits - 1))
    else:
        bits = round_to_ieee(abs(Fraction(Decimal(form))), fraction_bits, exponent_bits)
        if form.startswith("-"):
            bits |= sign
    return f'["ieee-identity-v1","{name}","{bits:0{digits}x}"]'


def exact_decimal_text(value):
    """The finite decimal expansion of a dyadic rational."""
    value = Fraction(value)
    k = value.denominator.bit_length() - 1
    assert value.denominator == 2**k
    digits = str(abs(value.numerator) * 5**k).rjust(k + 1, "0")
    text = digits[: len(digits) - k] + ("." + digits[len(digits) - k :] if k else "")
    return ("-" if value < 0 else "") + text


def random_digits(rng, count):
    return "".join(rng.choice("0123456789") for _ in range(count))


def test_integers_against_fraction():
    rng = random.Random(3001)
    cases = []
    for _ in range(3000):
        name = rng.choice(sorted(BOUNDS))
        low, high = BOUNDS[name]
        shape = rng.randrange(3)
        if shape == 0 and (low is not None or high is not None):
            anchor = rng.choice([b for b in (low, high) if b is not None])
            value = anchor + rng.randint(-2, 2)
            form = str(value)
            if value >= 0 and rng.randrange(3) == 0:
                form = "+" + "0" * rng.randrange(4) + form
        else:
            form = rng.choice(["", "+", "-"]) + random_digits(rng, rng.randint(1, 45))
        value = int(form)
        inside = (low is None or value >= low) and (high is None or value <= high)
        want = rational_identity(value) if inside else invariant("integer literal is outside its datatype value space")
        cases.append((XSD + name, form, want))
    for form in ["", "+", "-", " 1", "1 ", "1.0", "0x1", "1e3", "١"]:
        cases.append((XSD + "integer", form, invariant("integer literal is outside its datatype lexical space")))
    compare(cases)


def test_decimals_and_rationals_against_fraction():
    rng = random.Random(3002)
    cases = []
    for _ in range(3000):
        integer = random_digits(rng, rng.choice([0, 1, 2, 5, 12, 19, 20, 30]))
        fraction = random_digits(rng, rng.choice([0, 1, 3, 10, 19, 20, 40]))
        if rng.randrange(4) == 0:
            fraction += "0" * rng.randint(1, 30)
        point = "." if fraction or rng.randrange(2) else ""
        form = rng.choice(["", "+", "-"]) + integer + point + fraction
        if DECIMAL_FORM.fullmatch(form):
            want = rational_identity(Fraction(Decimal(form)))
        else:
            want = invariant("decimal literal is outside its datatype lexical space")
        cases.append((XSD + "decimal", form, want))
    for form in ["1.2.3", "1e5", ".", "+.", "-", "1,5", " 1.5", "1.5 "]:
        cases.append((XSD + "decimal", form, invariant("decimal literal is outside its datatype lexical space")))
    for _ in range(1500):
        n = random_digits(rng, rng.randint(1, 30))
        d = random_digits(rng, rng.randint(1, 30))
        form = rng.choice(["", "+", "-"]) + n + "/" + d
        if int(d) == 0:
            want = invariant("rational literal is outside its datatype lexical space")
        else:
            want = rational_identity(Fraction(int(n), int(d)) * (-1 if form.startswith("-") else 1))
        cases.append((RATIONAL, form, want))
    compare(cases)


def float_forms(rng, double_width):
    """Random forms of every length and scale, and the hard cases."""
    fraction_bits, exponent_bits, pack = (52, 11, ">Q") if double_width else (23, 8, ">I")
    bias = 2 ** (exponent_bits - 1) - 1
    forms = []
    for _ in range(2500):
        digits = random_digits(rng, rng.randint(1, rng.choice([17, 20, 40])))
        point = rng.randint(0, len(digits))
        form = rng.choice(["", "-", "+"]) + digits[:point] + "." + digits[point:]
        if form.endswith(".") and rng.randrange(2):
            form = form[:-1]
        if rng.randrange(3):
            reach = 330 if double_width else 50
            form += rng.choice("eE") + rng.choice(["", "+", "-"]) + str(rng.randint(0, reach))
        forms.append(form)

    def value_of(bits):
        exponent = bits >> fraction_bits
        fraction = bits & (2**fraction_bits - 1)
        if exponent == 0:
            return Fraction(fraction, 2 ** (bias - 1 + fraction_bits))
        return Fraction(2**fraction_bits + fraction, 2**fraction_bits) * Fraction(2) ** (exponent - bias)

    top = (2**exponent_bits - 1) << fraction_bits
    for _ in range(400):
        if rng.randrange(3) == 0:
            bits = rng.randrange(0, 2**fraction_bits)  # subnormal
        else:
            bits = rng.randrange(0, top - 1)
        low, high = value_of(bits), value_of(bits + 1) if bits + 1 < top else None
        if high is None:
            continue
        middle = (low + high) / 2
        text = exact_decimal_text(middle)
        forms.append(text)  # exactly halfway: ties to even
        forms.append("-" + text)
        forms.append(text + ("" if "." in text else ".") + "0000001")  # just above halfway
        forms.append(exact_decimal_text(low))  # exact values
    largest = value_of(top - 1)
    overflow_middle = largest + (value_of(top - 1) - value_of(top - 2)) / 2
    forms += [exact_decimal_text(overflow_middle), exact_decimal_text(overflow_middle) + "1"]
    forms += [exact_decimal_text(value_of(1) / 2), exact_decimal_text(value_of(1) / 2) + "1"]
    forms += ["0", "-0", "+0.0", "-0.0e5", "INF", "+INF", "-INF", "NaN", "1e100000", "-1e-100000",
              "0.5e-99999", "1e" + "0" * 100000, ".5", "5."]
    return forms


def short_float_outcome(form, double_width):
    """The outcome for a form of a few characters: the exponent is read, and
    its limit checked, before the mantissa is."""
    rest = form[1:] if form[:1] in ("+", "-") else form
    marker = re.search("[eE]", rest)
    if marker:
        exponent = rest[marker.end():]
        exponent = exponent[1:] if exponent[:1] in ("+", "-") else exponent
        if exponent and exponent.isdigit() and exponent.isascii() and int(exponent) > 100000:
            return resource("named-class floating-point exponent exceeds its limit")
    if FLOAT_FORM.fullmatch(form):
        return ieee_identity(form, double_width)
    return invariant("floating-point literal is outside its datatype lexical space")


@pytest.mark.parametrize("double_width", [True, False], ids=["double", "float"])
def test_floating_point_against_exact_rounding(double_width):
    rng = random.Random(3003 + double_width)
    iri = XSD + ("double" if double_width else "float")
    forms = float_forms(rng, double_width)
    cases = [(iri, form, ieee_identity(form, double_width)) for form in forms]
    if double_width:
        # Python's float() is correctly rounded too: a second reference.
        for form in forms[:3000]:
            want = ieee_identity(form, True)
            if form != "NaN":
                assert want == '["ieee-identity-v1","float64","%s"]' % struct.pack(">d", float(form)).hex(), form
    lexical = invariant("floating-point literal is outside its datatype lexical space")
    for form in ["-NaN", "nan", "inf", "Infinity", ".", "+", "", "e5", "1e", "1e+", "1.2.3", "1e2e3", " 1", "1 ",
                 "0x1p3", "1_0", "1d5"]:
        cases.append((iri, form, lexical))
    for _ in range(1500):
        form = "".join(rng.choice("0123456789.+-eE") for _ in range(rng.randint(1, 8)))
        cases.append((iri, form, short_float_outcome(form, double_width)))
    cases.append((iri, "1e100001", resource("named-class floating-point exponent exceeds its limit")))
    cases.append((iri, "0.5e-100000", resource("named-class floating-point decimal scale exceeds its limit")))
    cases.append((iri, "1e" + "0" * 100001,
                  resource("named-class floating-point exponent digit count exceeds its limit")))
    compare(cases)
