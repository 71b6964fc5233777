#!/usr/bin/env python3
"""The string compiler, run as the build runs it, on a small pair of string files: the good pair
compiles into the HII layout, and every kind of broken translation stops the build."""

import os
import struct
import subprocess
import sys
import tempfile
import unittest
import uuid

HERE = os.path.dirname(os.path.abspath(__file__))
COMPILER = os.path.join(HERE, "..", "..", "..", "tools", "strings", "compile_strings.py")
FIRST = uuid.UUID("2a1c0f44-5d43-4c4f-9f6e-103b557a0121")
SECOND = uuid.UUID("7be0d1a9-0c2e-4f5e-a144-6e2b90137702")


def read_fixture(tag):
    with open(os.path.join(HERE, "fixture", f"{tag}.uni"), encoding="utf-8") as stream:
        return stream.read()


class CompileStringsTest(unittest.TestCase):
    def compile(self, french=None, languages="en-US,fr-FR", extra_files=(), english=None):
        """Runs the compiler; returns (exit code, stderr, generated source or None). A file's text
        given as bytes is written as it stands."""
        with tempfile.TemporaryDirectory() as folder:
            files = []
            for tag, text in [("en-US", english or read_fixture("en-US")),
                              ("fr-FR", french or read_fixture("fr-FR"))] + list(extra_files):
                path = os.path.join(folder, f"{tag}.uni")
                with open(path, "wb") as stream:
                    stream.write(text if isinstance(text, bytes) else text.encode("utf-8"))
                files.append(path)
            source, header = os.path.join(folder, "out.cpp"), os.path.join(folder, "out.h")
            run = subprocess.run([sys.executable, COMPILER, "--languages", languages,
                                  "--package", f"first={FIRST}", "--package", f"second={SECOND}",
                                  "--product-name", "KX Tidemark", "--output-source", source,
                                  "--output-header", header, "--header-include", "out.h"] + files,
                                 capture_output=True, text=True)
            generated = None
            if run.returncode == 0:
                with open(source) as stream:
                    generated = stream.read()
            return run.returncode, run.stderr, generated

    def test_broken_translations_stop_the_build(self):
        good = read_fixture("fr-FR")
        cases = [
            ("changed placeholder", good.replace("exécution : %s", "exécution : %d"), "conversions"),
            ("dropped placeholder", good.replace("Erreur - %08lx", "Erreur"), "conversions"),
            ("placeholder of another width", good.replace("%08lx", "%8lx"), "conversions"),
            ("lost line break", good.replace("ligne.\\r\\nUne", "ligne. Une"), "CR"),
            ("translated product name", good.replace('"KX Tidemark"', '"KX Marée"'), "KX Tidemark"),
            ("missing string", good.replace('#string STR_EMPTY           #language fr-FR ""\n', ""), "STR_EMPTY is missing"),
            ("extra string", good + '#string STR_EXTRA #language fr-FR "x"\n', "STR_EXTRA is not in"),
            ("string in another package", good.replace("#package second\n", "").replace("#package first", "#package second"),
             "belongs to package"),
            ("wrong language tag", good.replace('#language fr-FR "OK"', '#language de-DE "OK"'), "#language de-DE"),
            ("unknown escape", good.replace('"OK"', '"O\\qK"'), "unknown escape"),
            ("character outside UCS-2", good.replace('"OK"', '"OK \U0001F600"'), "UCS-2"),
        ]
        for name, french, message in cases:
            with self.subTest(name):
                code, errors, _ = self.compile(french)
                self.assertEqual(code, 1, errors)
                self.assertIn(message, errors)

    def test_encoding_errors_name_the_file_and_line(self):
        good = read_fixture("fr-FR")
        lines = good.encode("utf-8").split(b"\n")
        third = b"\n".join(lines[:2] + [lines[2] + b" \xe9t\xe9"] + lines[3:])
        cases = [
            ("Latin-1 byte on line 3", third, "fr-FR.uni:3: not UTF-8: byte 0xe9"),
            ("truncated sequence", good.encode("utf-8") + b"// \xc3", "not UTF-8: byte 0xc3"),
            ("UTF-16 with its mark", good.encode("utf-16"), "fr-FR.uni:1: UTF-16 text"),
            ("UTF-16 without a mark", good.encode("utf-16-le"), "fr-FR.uni:1: UTF-16 text"),
            ("UTF-8 byte-order mark", b"\xef\xbb\xbf" + good.encode("utf-8"), "fr-FR.uni:1: starts with a UTF-8 byte-order mark"),
        ]
        for name, french, message in cases:
            with self.subTest(name):
                code, errors, _ = self.compile(french)
                self.assertEqual(code, 1, errors)
                self.assertIn(message, errors)
                self.assertNotIn("Traceback", errors)

    def test_a_package_past_the_length_field_is_refused(self):
        # 2048 strings of 4096 characters are 16 MiB of UCS-2 in the English package: with its
        # header, past what the 24-bit length holds. Many strings rather than one, so that the
        # compiler's line patterns stay cheap.
        names = [f"STR_FILL_{index:04d}" for index in range(2048)]
        english = read_fixture("en-US") + "#package second\n" + "".join(
            f'#string {name} #language en-US "{"x" * 4096}"\n' for name in names)
        french = read_fixture("fr-FR") + "#package second\n" + "".join(
            f'#string {name} #language fr-FR "y"\n' for name in names)
        code, errors, _ = self.compile(french, english=english)
        self.assertEqual(code, 1, errors)
        self.assertIn("en-US.uni: the en-US strings of package second take", errors)
        self.assertIn("at most 16777215", errors)
        self.assertNotIn("fr-FR strings", errors, "the French package is small")

    def test_languages_must_match_the_files(self):
        cases = [
            ("a language without a file", {"languages": "en-US,fr-FR,de-DE"}, "no string file for de-DE"),
            ("a file outside the languages", {"languages": "en-US"}, "fr-FR is not one of the languages"),
            ("two files for one language", {"extra_files": [("fr-FR-copy", read_fixture("fr-FR"))]},
             "is also given by"),
        ]
        for name, arguments, message in cases:
            with self.subTest(name):
                code, errors, _ = self.compile(**arguments)
                self.assertEqual(code, 1)
                self.assertIn(message, errors)

    def test_good_pair_compiles_into_the_hii_layout(self):
        code, errors, generated = self.compile()
        self.assertEqual(code, 0, errors)
        arrays = {}
        for block in generated.split("alignas(8) constexpr UINT8 ")[1:]:
            name = block[:block.index("[")]
            body = block[block.index("{") + 1:block.index("};")]
            arrays[name] = bytes(int(value, 16) for value in body.replace(",", " ").split())
        first = arrays["gFirstPackageList"]
        self.assertEqual(first[:16], FIRST.bytes_le)
        self.assertEqual(struct.unpack_from("<I", first, 16)[0], len(first))
        packages, offset = [], 20
        while True:
            word = struct.unpack_from("<I", first, offset)[0]
            length, kind = word & 0xFFFFFF, word >> 24
            if kind == 0xDF:
                self.assertEqual((length, offset + length), (4, len(first)))
                break
            self.assertEqual(kind, 0x04)
            packages.append(first[offset:offset + length])
            offset += length
        self.assertEqual(len(packages), 2)
        french = packages[1]
        header_size, info_offset = struct.unpack_from("<II", french, 4)
        self.assertEqual(french[12:44], bytes(32), "language window")
        self.assertEqual(struct.unpack_from("<H", french, 44)[0], 1, "language name id")
        self.assertEqual(french[46:header_size], b"fr-FR\0")
        self.assertEqual(info_offset, header_size)
        blocks, texts, at = french[info_offset:], [], 0
        while blocks[at] == 0x14:
            end = at + 1
            while blocks[end:end + 2] != b"\0\0":
                end += 2
            texts.append(blocks[at + 1:end].decode("utf-16-le"))
            at = end + 2
        self.assertEqual(blocks[at:], b"\0", "SIBT_END closes the package")
        self.assertEqual(texts, ["Français", "KX Tidemark", "État de l'exécution : %s", "Erreur - %08lx",
                                 "Une ligne.\r\nUne autre ligne « entre guillemets ».", ""])


if __name__ == "__main__":
    unittest.main()
