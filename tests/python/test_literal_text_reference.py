"""Text-side literal identities against independent Python references.

The native answers come from the small probe that the C++ test build puts
beside the unit tests (build/wheel/literal_text_probe; `scripts/build --tests`
builds it). Compared here:

- the general categories of the pinned Unicode 15.0.0 tables with the
  interpreter's `unicodedata`, for every code point that both versions assign;
- literal representations with Python's own `repr`, on text without the
  characters where the two rules differ (Grapheme_Extend is escaped by ours);
- xsd:dateTime identities with `datetime` for years 1 to 9999 (exact seconds
  from 0001-01-01 as a reduced fraction, the offset kept unapplied), and a
  lexical reference on mutated forms;
- base64Binary with `binascii.a2b_base64` in strict mode plus canonical
  re-encoding (non-zero padding bits refused), hexBinary with `binascii.unhexlify`;
- the string family (whitespace replace and collapse, XML characters,
  language tags) and anyURI with a reference built on `re` and `json`.
"""

import base64
import binascii
import json
import random
import re
import subprocess
import sys
import unicodedata
from datetime import datetime, timedelta
from fractions import Fraction
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
PROBE = ROOT / "build" / "wheel" / "literal_text_probe"
XSD = "http://www.w3.org/2001/XMLSchema#"
RDF = "http://www.w3.org/1999/02/22-rdf-syntax-ns#"
WHITESPACE = " \t\n\r"


def run_probe(commands):
    if not PROBE.exists():
        pytest.fail(f"{PROBE} is missing: build the C++ tests with scripts/build --tests")
    text = "".join(command + "\n" for command in commands)
    done = subprocess.run([str(PROBE)], input=text.encode(), capture_output=True, check=True, timeout=600)
    lines = done.stdout.decode().split("\n")
    assert lines[-1] == ""
    assert len(lines) - 1 == len(commands)
    return lines[:-1]


def hexed(text):
    data = text.encode("utf-8", "surrogatepass") if isinstance(text, str) else text
    return data.hex()


def literal_identities(datatype, forms):
    answers = run_probe([f"literal\t{hexed(XSD + datatype)}\t{hexed(form)}\t-" for form in forms])
    out = []
    for answer in answers:
        if answer.startswith("ok "):
            out.append(bytes.fromhex(answer[3:]).decode())
        else:
            assert answer.startswith("error NATIVE_ENCODED_INVARIANT "), answer
            out.append(None)
    return out


def token(value):
    return ("-" if value < 0 else "+") + format(abs(value), "x")


# ---- Unicode tables ----------------------------------------------------------


def test_general_categories_agree_with_the_interpreter_where_both_versions_assign():
    (names,) = run_probe(["categories"])
    assert len(names) == 2 * 0x110000
    ours = [names[2 * cp:2 * cp + 2] for cp in range(0x110000)]
    compared = 0
    for cp in range(0x110000):
        theirs = unicodedata.category(chr(cp))
        if theirs == "Cn":
            continue
        # A code point assigned once stays assigned in every later version.
        assert ours[cp] != "Cn", f"U+{cp:04X} is {theirs} in Unicode {unicodedata.unidata_version}"
        assert ours[cp] == theirs, f"U+{cp:04X}: ours {ours[cp]}, interpreter {theirs}"
        compared += 1
    assert compared > 250_000


# ---- Representations ----------------------------------------------------------

# Grapheme_Extend outside the mark categories, where ours escapes and
# Python's repr does not.
GRAPHEME_EXTEND_OUTSIDE_MARKS = {0x200C, 0xFF9E, 0xFF9F, *range(0xE0020, 0xE0080)}


def representable_alike(cp):
    category = unicodedata.category(chr(cp))
    return category not in ("Cn", "Cs") and not category.startswith("M") and cp not in GRAPHEME_EXTEND_OUTSIDE_MARKS


def test_representations_agree_with_python_repr():
    rng = random.Random(116)
    pool = [cp for cp in range(0x110000) if representable_alike(cp)]
    special = [ord(c) for c in "'\"\\\t\n\r \x00\x7f\xa0\xad\xe9"] + [0x2028, 0x3000, 0xF0000, 0x1F600]
    texts = ["", "'", '"', "'\"", "it's", 'say "hi"']
    for _ in range(3000):
        length = rng.randrange(0, 12)
        texts.append("".join(chr(rng.choice(special) if rng.random() < 0.4 else rng.choice(pool))
                             for _ in range(length)))
    answers = run_probe([f"repr\t{hexed(text)}" for text in texts])
    for text, answer in zip(texts, answers):
        assert answer.startswith("ok "), (text, answer)
        assert bytes.fromhex(answer[3:]).decode() == repr(text), text


# ---- dateTime ------------------------------------------------------------------

DATE_TIME_FORM = re.compile(
    r"(-?)([0-9]{4,})-([0-9]{2})-([0-9]{2})T([0-9]{2}):([0-9]{2}):([0-9]{2})(\.[0-9]+)?(Z|[+-][0-9]{2}:[0-9]{2})?")


def expected_date_time(form):
    """The identity of an xsd:dateTime form with a year from 1 to 9999, or
    None when the form is outside the lexical space; computed with datetime."""
    text = form.strip(WHITESPACE)
    match = DATE_TIME_FORM.fullmatch(text)
    if match is None:
        return None
    sign, year, month, day, hour, minute, second, fraction, zone = match.groups()
    if sign or len(year) != 4 or not 1 <= int(year) <= 9999:
        raise ValueError("reference covers years 1 to 9999 only")
    try:
        date = datetime(int(year), int(month), int(day))
    except ValueError:
        return None
    hour, minute, second = int(hour), int(minute), int(second)
    digits = fraction[1:] if fraction else ""
    if minute > 59 or second > 59 or hour > 24:
        return None
    if hour == 24 and (minute or second or digits.strip("0")):
        return None
    offset = "null"
    if zone == "Z":
        offset = "0"
    elif zone:
        hh, mm = int(zone[1:3]), int(zone[4:6])
        if hh > 14 or mm > 59 or (hh == 14 and mm):
            return None
        offset = str((-1 if zone[0] == "-" else 1) * (60 * hh + mm))
    instant = date + timedelta(hours=hour, minutes=minute, seconds=second)
    whole = (instant - datetime(1, 1, 1)).days * 86400 + (instant - datetime(1, 1, 1)).seconds
    value = whole + (Fraction(int(digits), 10 ** len(digits)) if digits else 0)
    value = Fraction(value)
    return (f'["date-time-identity-v1","{token(value.numerator)}","{token(value.denominator)}",'
            f"{offset},false]")


def random_date_time(rng):
    year = rng.randrange(1, 10000)
    month = rng.randrange(1, 13)
    day = rng.randrange(1, 32)
    hour = rng.choice([rng.randrange(0, 24), 24, 0, 23])
    minute = rng.choice([rng.randrange(0, 60), 0, 59])
    second = rng.choice([rng.randrange(0, 60), 0, 59])
    form = f"{year:04d}-{month:02d}-{day:02d}T{hour:02d}:{minute:02d}:{second:02d}"
    if rng.random() < 0.5:
        form += "." + "".join(rng.choice("0123456789") for _ in range(rng.randrange(1, 12)))
    zone = rng.random()
    if zone < 0.3:
        form += "Z"
    elif zone < 0.7:
        hh = rng.choice([rng.randrange(0, 15), 14, 15])
        mm = rng.choice([rng.randrange(0, 60), 0, 1, 59, 60])
        form += f"{rng.choice('+-')}{hh:02d}:{mm:02d}"
    if rng.random() < 0.1:
        form = rng.choice(["  ", "\t", "\n"]) + form + rng.choice(["", " ", "\r\n"])
    return form


def mutate(rng, form):
    position = rng.randrange(len(form) + 1)
    choice = rng.random()
    alphabet = "0123456789-:.TZ+ a"
    if choice < 0.4 and position < len(form):
        return form[:position] + rng.choice(alphabet) + form[position + 1:]
    if choice < 0.7 and position < len(form):
        return form[:position] + form[position + 1:]
    return form[:position] + rng.choice(alphabet) + form[position:]


def test_date_time_identities_agree_with_datetime():
    rng = random.Random(118)
    forms = ["0001-01-01T00:00:00", "9999-12-31T23:59:59.999999999999", "2000-02-29T24:00:00",
             "1900-02-29T00:00:00", "2000-01-01T12:00:00Z", "2000-01-01T13:00:00+01:00",
             "2000-01-01T00:00:00+14:00", "2000-01-01T00:00:00-14:00", "2000-01-01T00:00:00+14:01"]
    while len(forms) < 6000:
        form = random_date_time(rng)
        if rng.random() < 0.35:
            form = mutate(rng, form)
        forms.append(form)
    expected = []
    kept = []
    for form in forms:
        try:
            expected.append(expected_date_time(form))
            kept.append(form)
        except ValueError:
            continue
    got = literal_identities("dateTime", kept)
    for form, ours, theirs in zip(kept, got, expected):
        assert ours == theirs, form
    assert sum(e is not None for e in expected) > 1000
    assert sum(e is None for e in expected) > 1000


def test_date_time_offsets_are_kept_not_applied():
    noon_z, one_plus_one = literal_identities("dateTime", ["2000-01-01T12:00:00Z", "2000-01-01T13:00:00+01:00"])
    assert noon_z != one_plus_one
    assert noon_z.endswith(",0,false]") and one_plus_one.endswith(",60,false]")


# ---- Binary -----------------------------------------------------------------------

def expected_base64(form):
    try:
        ascii_form = form.encode("ascii")
    except UnicodeEncodeError:
        return None
    compact = bytes(c for c in ascii_form if chr(c) not in WHITESPACE)
    try:
        octets = binascii.a2b_base64(compact, strict_mode=True)
    except binascii.Error:
        return None
    # Strict mode still ignores the unused bits before the padding: a
    # canonical form re-encodes to itself.
    if base64.b64encode(octets) != compact:
        return None
    return f'["binary-identity-v1","base64Binary","{octets.hex()}"]'


def expected_hex(form):
    text = form.strip(WHITESPACE)
    if any(c in WHITESPACE for c in text):
        return None
    try:
        octets = binascii.unhexlify(text.encode("ascii"))
    except (UnicodeEncodeError, binascii.Error, ValueError):
        return None
    return f'["binary-identity-v1","hexBinary","{octets.hex()}"]'


def test_base64_agrees_with_strict_binascii():
    rng = random.Random(119)
    alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"
    forms = ["", "AQID", "AQ==", "AR==", "AQI=", "AQJ=", "A===", "AQ=D", "=AQI", "AQ= =", " AQ\nI D ", "AQ-_", "é"]
    for _ in range(4000):
        octets = bytes(rng.randrange(256) for _ in range(rng.randrange(0, 10)))
        form = base64.b64encode(octets).decode()
        roll = rng.random()
        if roll < 0.3 and form:
            position = rng.randrange(len(form))
            form = form[:position] + rng.choice(alphabet + "=- é") + form[position + 1:]
        elif roll < 0.45:
            position = rng.randrange(len(form) + 1)
            form = form[:position] + rng.choice(" \t\n\r") + form[position:]
        elif roll < 0.55 and form:
            position = rng.randrange(len(form))
            form = form[:position] + form[position + 1:]
        forms.append(form)
    got = literal_identities("base64Binary", forms)
    for form, ours in zip(forms, got):
        assert ours == expected_base64(form), repr(form)
    assert sum(expected_base64(f) is None for f in forms) > 500


def test_hex_binary_agrees_with_unhexlify():
    rng = random.Random(120)
    forms = ["", "0FB8", "0fb8", " 0FB8\n", " 0F B8 ", "0FB", "0G", "éé"]
    for _ in range(3000):
        octets = bytes(rng.randrange(256) for _ in range(rng.randrange(0, 8)))
        form = rng.choice([octets.hex(), octets.hex().upper()])
        roll = rng.random()
        if roll < 0.3 and form:
            position = rng.randrange(len(form))
            form = form[:position] + rng.choice("0123456789abcdefABCDEFgG é") + form[position + 1:]
        elif roll < 0.45:
            position = rng.randrange(len(form) + 1)
            form = form[:position] + rng.choice(WHITESPACE) + form[position:]
        forms.append(form)
    got = literal_identities("hexBinary", forms)
    for form, ours in zip(forms, got):
        assert ours == expected_hex(form), repr(form)


# ---- Strings and anyURI -----------------------------------------------------------

LANGUAGE_TAG = re.compile(r"[A-Za-z]{1,8}(-[A-Za-z0-9]{1,8})*")


def is_xml_char(c):
    cp = ord(c)
    return cp in (0x9, 0xA, 0xD) or 0x20 <= cp <= 0xD7FF or 0xE000 <= cp <= 0xFFFD or 0x10000 <= cp <= 0x10FFFF


def collapse(text):
    return " ".join(part for part in re.split("[ \t\n\r]+", text) if part)


def expected_string(form, datatype, language):
    if datatype in ("string", "PlainLiteral"):
        text = form
    elif datatype == "normalizedString":
        text = re.sub("[\t\n\r]", " ", form)
    else:
        text = collapse(form)
    if not all(is_xml_char(c) for c in text):
        return None
    if datatype == "language" and not LANGUAGE_TAG.fullmatch(text):
        return None
    kept = language if datatype == "PlainLiteral" else None
    third = "null" if kept is None else json.dumps(kept, ensure_ascii=False)
    return f'["plain-string-v1",{json.dumps(text, ensure_ascii=False)},{third}]'


def test_string_family_agrees_with_a_python_reference():
    rng = random.Random(106)
    pieces = ["a", "Z", "9", "-", "en", "US", " ", "\t", "\n", "\r", "  ", '"', "\\", "\x01", "\x7f", "é", "\u2028",
              "\ufffe", "\U00010000", "x-klingon", "toolongtag"]
    kinds = ["string", "PlainLiteral", "normalizedString", "token", "language"]
    cases = []
    for _ in range(3000):
        form = "".join(rng.choice(pieces) for _ in range(rng.randrange(0, 6)))
        language = rng.choice([None, "en", "EN", "de-CH", 'q"\\'])
        cases.append((rng.choice(kinds), form, language))
    commands = []
    for datatype, form, language in cases:
        iri = (RDF if datatype == "PlainLiteral" else XSD) + datatype
        commands.append(f"literal\t{hexed(iri)}\t{hexed(form)}\t{'-' if language is None else hexed(language)}")
    answers = run_probe(commands)
    for (datatype, form, language), answer in zip(cases, answers):
        expected = expected_string(form, datatype, language)
        if expected is None:
            assert answer == "error NATIVE_ENCODED_INVARIANT string literal is outside its datatype lexical space", \
                (datatype, form, answer)
        else:
            assert answer.startswith("ok "), (datatype, form, answer)
            assert bytes.fromhex(answer[3:]).decode() == expected, (datatype, repr(form), language)


def test_any_uri_is_kept_as_written():
    rng = random.Random(107)
    pieces = ["http://a/", "b c", "\t", '"', "\\", "é", "\x00", "\x01", "\ufffe", "\U0001F600", "?q=1#f"]
    forms = ["".join(rng.choice(pieces) for _ in range(rng.randrange(0, 5))) for _ in range(2000)]
    got = literal_identities("anyURI", forms)
    for form, ours in zip(forms, got):
        expected = None
        if all(is_xml_char(c) for c in form):
            expected = f'["any-uri-v1",{json.dumps(form, ensure_ascii=False)}]'
        assert ours == expected, repr(form)


def test_committed_unicode_tables_are_those_of_the_stated_database(tmp_path):
    ucd = Path("/usr/share/unicode")
    if not (ucd / "UnicodeData.txt").exists():
        pytest.fail("the Unicode character database is missing: scripts/setup installs unicode-data")
    out = tmp_path / "unicode_tables.inc"
    subprocess.run([sys.executable, str(ROOT / "scripts" / "gen_literal_unicode_tables.py"), str(ucd), str(out)],
                   check=True, capture_output=True, timeout=300)
    committed = ROOT / "src" / "encoded" / "named_classes" / "literals" / "unicode_tables.inc"
    assert out.read_text() == committed.read_text()
