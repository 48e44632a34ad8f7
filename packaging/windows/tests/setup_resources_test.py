"""Reads the setup program's own resources back: a 64-bit GUI program that
asks for no elevation, with the version block of the product it installs.

    python3 setup_resources_test.py SETUP.exe VERSION
"""
import sys
import unittest

import pefile

RT_MANIFEST = 24


class SetupResources(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.pe = pefile.PE(SETUP)

    def test_a_64_bit_windows_program(self):
        self.assertEqual(self.pe.FILE_HEADER.Machine, pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_AMD64"])
        self.assertEqual(self.pe.OPTIONAL_HEADER.Subsystem, pefile.SUBSYSTEM_TYPE["IMAGE_SUBSYSTEM_WINDOWS_GUI"])

    def test_version_block_names_the_product_and_its_version(self):
        strings = {}
        for info in self.pe.FileInfo:
            for entry in info:
                for table in getattr(entry, "StringTable", []):
                    strings.update({k.decode(): v.decode() for k, v in table.entries.items()})
        self.assertEqual(strings["ProductName"], "Varnholt")
        self.assertEqual(strings["CompanyName"], "Varnholt")
        self.assertEqual(strings["FileDescription"], "Varnholt Setup")
        self.assertEqual(strings["ProductVersion"], VERSION)
        self.assertEqual(strings["FileVersion"], VERSION)
        fixed = self.pe.VS_FIXEDFILEINFO[0]
        numbers = [int(part) for part in VERSION.split(".")] + [0]
        self.assertEqual(
            [fixed.FileVersionMS >> 16, fixed.FileVersionMS & 0xFFFF, fixed.FileVersionLS >> 16, fixed.FileVersionLS & 0xFFFF],
            numbers,
        )

    def test_manifest_asks_for_no_elevation(self):
        manifests = []
        for entry in self.pe.DIRECTORY_ENTRY_RESOURCE.entries:
            if entry.id == RT_MANIFEST:
                for named in entry.directory.entries:
                    data = named.directory.entries[0].data.struct
                    manifests.append(self.pe.get_data(data.OffsetToData, data.Size).decode("utf-8"))
        self.assertEqual(len(manifests), 1)
        self.assertIn('level="asInvoker"', manifests[0])


if __name__ == "__main__":
    SETUP, VERSION = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1])
