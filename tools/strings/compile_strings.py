#!/usr/bin/env python3
"""Compiles translator string files into HII package lists for a driver image.

Each source file holds one language, in the form firmware string files use:

    // comments for translators
    #langdef fr-FR "Français"
    #package main
    #string STR_RETRY_NOW  #language fr-FR "Réessayer maintenant"

Every package of a language gets the #langdef name as string 1 and its #string lines from 2 on,
numbered in the order of the reference language's file (--reference, else the first of
--languages). The output is
a C++ source holding each package list as a constant byte array in the HII binary format (package
list header, one string package per language in --languages order, end package) and a header
declaring the arrays, the package-list GUIDs and the string ids.

The build fails, naming the file and line, when a translation does not match the reference: a
string missing, extra or in another package, a printf conversion or a line break that differs, a
product name that was translated, a language missing or given twice.
"""

import argparse
import re
import struct
import sys
import uuid

LANGUAGE_NAME_ID = 1
PACKAGE_TYPE_STRINGS = 0x04
PACKAGE_TYPE_END = 0xDF
SIBT_END = 0x00
SIBT_STRING_UCS2 = 0x14
STRING_HEADER_FIXED = 46  # package header, HdrSize, StringInfoOffset, LanguageWindow[16], LanguageName
PACKAGE_LENGTH_MAX = 0xFFFFFF  # the package header keeps its length in 24 bits

CONVERSION = re.compile(r"%[-+ 0#]*\d*(?:\.\d+)?(?:ll|l|h)?[a-zA-Z%]")
ESCAPES = {'"': '"', "\\": "\\", "r": "\r", "n": "\n", "t": "\t"}


class SourceError(Exception):
    pass


class Entry:
    def __init__(self, name, package, text, where):
        self.name, self.package, self.text, self.where = name, package, text, where


class LanguageFile:
    def __init__(self, path):
        self.path = path
        self.tag = None
        self.language_name = None
        self.entries = {}  # name -> Entry
        self.order = []    # names in file order


def unquote(literal, where):
    text, index = [], 0
    while index < len(literal):
        char = literal[index]
        if char == "\\":
            index += 1
            if index == len(literal) or literal[index] not in ESCAPES:
                raise SourceError(f"{where}: unknown escape in string")
            text.append(ESCAPES[literal[index]])
        else:
            text.append(char)
        index += 1
    return "".join(text)


QUOTED = r'"((?:[^"\\]|\\.)*)"'
LANGDEF = re.compile(r"#langdef\s+(\S+)\s+" + QUOTED + r"\s*$")
PACKAGE = re.compile(r"#package\s+(\w+)\s*$")
STRING = re.compile(r"#string\s+(STR_\w+)\s+#language\s+(\S+)\s+" + QUOTED + r"\s*$")


def decoded_lines(path):
    """The file's lines as text; a file that is not UTF-8 without a byte-order mark stops the
    build at the line that shows it, since the build would otherwise name no file at all."""
    with open(path, "rb") as stream:
        data = stream.read()
    if data.startswith((b"\xff\xfe", b"\xfe\xff")) or (b"\0" in data[:2]):
        raise SourceError(f"{path}:1: UTF-16 text; string files are UTF-8")
    if data.startswith(b"\xef\xbb\xbf"):
        raise SourceError(f"{path}:1: starts with a UTF-8 byte-order mark; save the file as UTF-8 without one")
    lines = data.split(b"\n")
    for number, raw in enumerate(lines, 1):
        if b"\0" in raw:
            raise SourceError(f"{path}:{number}: holds a NUL byte (UTF-16 text?); string files are UTF-8")
        try:
            yield number, raw.decode("utf-8")
        except UnicodeDecodeError as error:
            raise SourceError(f"{path}:{number}: not UTF-8: byte 0x{raw[error.start]:02x} at column "
                              f"{error.start + 1} ({error.reason})") from None


def read_language_file(path):
    source = LanguageFile(path)
    package = None
    for number, line in decoded_lines(path):
        where = f"{path}:{number}"
        line = line.strip()
        if not line or line.startswith("//"):
            continue
        if match := LANGDEF.match(line):
            if source.tag is not None:
                raise SourceError(f"{where}: a second #langdef; one language per file")
            source.tag, source.language_name = match[1], unquote(match[2], where)
        elif match := PACKAGE.match(line):
            package = match[1]
        elif match := STRING.match(line):
            name, tag, text = match[1], match[2], unquote(match[3], where)
            if source.tag is None or tag != source.tag:
                raise SourceError(f"{where}: #language {tag} in the file of {source.tag}")
            if package is None:
                raise SourceError(f"{where}: #string before any #package")
            if name in source.entries:
                raise SourceError(f"{where}: {name} is given twice")
            source.entries[name] = Entry(name, package, text, where)
            source.order.append(name)
        else:
            raise SourceError(f"{where}: not a #langdef, #package or #string line")
    if source.tag is None:
        raise SourceError(f"{path}: no #langdef")
    return source


def markers(text, product_names):
    """What a translation must carry over unchanged from the reference text."""
    found = {"conversions": CONVERSION.findall(text), "CR": text.count("\r"), "LF": text.count("\n")}
    for product in product_names:
        found[product] = text.count(product)
    return found


def check_translation(reference, translation, product_names):
    problems = []
    for name in reference.order:
        if name not in translation.entries:
            problems.append(f"{translation.path}: {name} is missing")
    for name in translation.order:
        entry = translation.entries[name]
        if name not in reference.entries:
            problems.append(f"{entry.where}: {name} is not in {reference.path}")
            continue
        original = reference.entries[name]
        if entry.package != original.package:
            problems.append(f"{entry.where}: {name} belongs to package {original.package}")
        want, have = markers(original.text, product_names), markers(entry.text, product_names)
        for key in want:
            if want[key] != have[key]:
                problems.append(f"{entry.where}: {name} has {key} {have[key]!r}, the reference has {want[key]!r}")
    return problems


def check_characters(source):
    for entry in [Entry("#langdef", None, source.language_name, source.path)] + list(source.entries.values()):
        for char in entry.text:
            if ord(char) == 0 or ord(char) > 0xFFFF or 0xD800 <= ord(char) <= 0xDFFF:
                raise SourceError(f"{entry.where}: {entry.name} holds U+{ord(char):04X}, which UCS-2 cannot carry")


def encode_string_package(tag, texts, package, path):
    """texts: the package's strings in id order, from id 1; ids are never left out. A package past
    the 24-bit length field would be read by the firmware as a shorter one and the rest as junk."""
    blocks = bytearray()
    for text in texts:
        blocks += bytes([SIBT_STRING_UCS2]) + text.encode("utf-16-le") + b"\0\0"
    blocks.append(SIBT_END)
    language = tag.encode("ascii") + b"\0"
    header_size = STRING_HEADER_FIXED + len(language)
    length = header_size + len(blocks)
    if length > PACKAGE_LENGTH_MAX:
        raise SourceError(f"{path}: the {tag} strings of package {package} take {length} bytes; an HII "
                          f"package holds at most {PACKAGE_LENGTH_MAX}")
    header = struct.pack("<III", length | (PACKAGE_TYPE_STRINGS << 24), header_size, header_size)
    header += bytes(32) + struct.pack("<H", LANGUAGE_NAME_ID) + language
    return header + blocks


def encode_package_list(guid, packages):
    body = b"".join(packages) + struct.pack("<I", 4 | (PACKAGE_TYPE_END << 24))
    return guid.bytes_le + struct.pack("<I", 20 + len(body)) + body


def camel(name):
    return "".join(part.capitalize() for part in name.split("_"))


def guid_initialiser(guid):
    fields = guid.fields
    tail = ", ".join(f"0x{byte:02x}" for byte in guid.bytes[8:])
    return f"{{0x{fields[0]:08x}, 0x{fields[1]:04x}, 0x{fields[2]:04x}, {{{tail}}}}}"


def write_header(path, packages, reference, languages):
    tags = ", ".join(f'"{tag}"' for tag in languages)
    lines = ["// Generated by tools/strings/compile_strings.py from the string files; do not edit.",
             "#pragma once", "", '#include "platform/uefi/Hii.h"', "",
             "// The languages of every package list, in package order.",
             f"inline constexpr const CHAR8 *STRING_PACKAGE_LANGUAGES[] = {{{tags}}};",
             f"inline constexpr EFI_STRING_ID STR_LANGUAGE_NAME = {LANGUAGE_NAME_ID};"]
    for package, guid in packages:
        lines += ["", f"inline constexpr EFI_GUID {package.upper()}_PACKAGE_LIST_GUID = {guid_initialiser(guid)};",
                  f"extern const UINT8 g{camel(package)}PackageList[];"]
        for name, string_id in reference_ids(reference, package).items():
            lines.append(f"inline constexpr EFI_STRING_ID {name} = {string_id};")
    with open(path, "w", encoding="utf-8") as stream:
        stream.write("\n".join(lines) + "\n")


def write_source(path, header_include, lists):
    lines = ["// Generated by tools/strings/compile_strings.py from the string files; do not edit.",
             f'#include "{header_include}"', ""]
    for package, data in lists:
        lines.append(f"alignas(8) constexpr UINT8 g{camel(package)}PackageList[] = {{")
        for start in range(0, len(data), 16):
            lines.append("    " + " ".join(f"0x{byte:02x}," for byte in data[start:start + 16]))
        lines += ["};", ""]
    with open(path, "w", encoding="utf-8") as stream:
        stream.write("\n".join(lines))


def reference_ids(reference, package):
    names = [name for name in reference.order if reference.entries[name].package == package]
    return {name: LANGUAGE_NAME_ID + 1 + index for index, name in enumerate(names)}


def order_sources(sources, languages):
    by_tag = {}
    for source in sources:
        if source.tag in by_tag:
            raise SourceError(f"{source.path}: {source.tag} is also given by {by_tag[source.tag].path}")
        if source.tag not in languages:
            raise SourceError(f"{source.path}: {source.tag} is not one of the languages {','.join(languages)}")
        by_tag[source.tag] = source
    missing = [tag for tag in languages if tag not in by_tag]
    if missing:
        raise SourceError(f"no string file for {', '.join(missing)}")
    return [by_tag[tag] for tag in languages]


def compile_lists(arguments):
    languages = arguments.languages.split(",")
    packages = []
    for argument in arguments.package:
        name, _, guid = argument.partition("=")
        packages.append((name, uuid.UUID(guid)))
    sources = order_sources([read_language_file(path) for path in arguments.sources], languages)
    reference_tag = arguments.reference or languages[0]
    if reference_tag not in languages:
        raise SourceError(f"the reference language {reference_tag} is not one of {','.join(languages)}")
    reference = sources[languages.index(reference_tag)]
    problems = []
    for source in sources:
        check_characters(source)
        if source is not reference:
            problems += check_translation(reference, source, arguments.product_name)
    unknown = {entry.package for entry in reference.entries.values()} - {name for name, _ in packages}
    problems += [f"{reference.path}: package {name} has no --package GUID" for name in sorted(unknown)]
    if problems:
        raise SourceError("\n".join(problems))
    lists = []
    for package, guid in packages:
        ids = reference_ids(reference, package)
        string_packages = []
        for source in sources:
            texts = [source.language_name] + [source.entries[name].text for name in ids]
            string_packages.append(encode_string_package(source.tag, texts, package, source.path))
        lists.append((package, encode_package_list(guid, string_packages)))
    return packages, reference, languages, lists


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--languages", required=True, help="comma-separated tags in package order")
    parser.add_argument("--reference", help="the language every translation is checked against (default: the first)")
    parser.add_argument("--package", action="append", required=True, help="NAME=GUID, in output order")
    parser.add_argument("--product-name", action="append", default=[], help="a name no translation may change")
    parser.add_argument("--output-source", required=True)
    parser.add_argument("--output-header", required=True)
    parser.add_argument("--header-include", required=True, help="how the source includes the header")
    parser.add_argument("sources", nargs="+")
    arguments = parser.parse_args()
    try:
        packages, reference, languages, lists = compile_lists(arguments)
    except (SourceError, OSError, UnicodeDecodeError, ValueError) as error:
        print(f"compile_strings: {error}", file=sys.stderr)
        return 1
    write_header(arguments.output_header, packages, reference, languages)
    write_source(arguments.output_source, arguments.header_include, lists)
    return 0


if __name__ == "__main__":
    sys.exit(main())
