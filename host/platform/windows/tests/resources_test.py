"""Reads the resources back from the built executable: icon group 32512 with
the six PNG images of icons/, the version block's strings and the manifest.

    python3 resources_test.py PROGRAM.exe ICONS_FOLDER
"""
import struct
import sys
import unittest
import xml.etree.ElementTree as ElementTree
from pathlib import Path

import pefile

RT_ICON, RT_GROUP_ICON, RT_MANIFEST = 3, 14, 24
ASM = "{urn:schemas-microsoft-com:asm.v1}"


class Resources(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.pe = pefile.PE(PROGRAM)

    def resources(self, kind):
        """{id: bytes} of one resource type (first language of each)."""
        found = {}
        for entry in self.pe.DIRECTORY_ENTRY_RESOURCE.entries:
            if entry.id != kind:
                continue
            for named in entry.directory.entries:
                language = named.directory.entries[0]
                found[named.id] = self.pe.get_data(language.data.struct.OffsetToData, language.data.struct.Size)
        return found

    def test_marked_for_address_randomisation_with_high_entropy_and_no_execution_of_data(self):
        flags = self.pe.OPTIONAL_HEADER.DllCharacteristics
        for name in ("IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE", "IMAGE_DLLCHARACTERISTICS_HIGH_ENTROPY_VA",
                     "IMAGE_DLLCHARACTERISTICS_NX_COMPAT"):
            self.assertTrue(flags & pefile.DLL_CHARACTERISTICS[name], name)
        # Randomised only where the loader can move it: relocations kept, and
        # a base above 4 GiB so that 64-bit addresses are used at all.
        relocations = self.pe.OPTIONAL_HEADER.DATA_DIRECTORY[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_BASERELOC"]]
        self.assertGreater(relocations.Size, 0)
        self.assertFalse(self.pe.FILE_HEADER.Characteristics & pefile.IMAGE_CHARACTERISTICS["IMAGE_FILE_RELOCS_STRIPPED"])
        self.assertGreater(self.pe.OPTIONAL_HEADER.ImageBase, 0xFFFFFFFF)

    def test_console_program(self):
        self.assertEqual(self.pe.OPTIONAL_HEADER.Subsystem, pefile.SUBSYSTEM_TYPE["IMAGE_SUBSYSTEM_WINDOWS_CUI"])

    def test_the_process_takes_the_shortcuts_application_id(self):
        # Wine keeps no application id for a process (its getter answers
        # E_NOTIMPL), so only the call can be seen here, in the imports.
        imported = {
            function.name
            for module in self.pe.DIRECTORY_ENTRY_IMPORT
            if module.dll.decode().lower() == "shell32.dll"
            for function in module.imports
        }
        self.assertIn(b"SetCurrentProcessExplicitAppUserModelID", imported)

    def test_icon_group_32512_holds_the_six_png_images(self):
        groups = self.resources(RT_GROUP_ICON)
        self.assertEqual(list(groups), [32512])
        group = groups[32512]
        _, kind, count = struct.unpack_from("<HHH", group, 0)
        self.assertEqual((kind, count), (1, 6))
        icons = self.resources(RT_ICON)
        sizes = []
        for index in range(count):
            width, height, _, _, planes, bits, size, icon_id = struct.unpack_from("<BBBBHHIH", group, 6 + 14 * index)
            image = icons[icon_id]
            self.assertEqual(len(image), size)
            self.assertEqual(image[:8], b"\x89PNG\r\n\x1a\n")
            png_width, png_height = struct.unpack_from(">II", image, 16)
            self.assertEqual((width or 256, height or 256), (png_width, png_height))
            self.assertEqual(bits, 32)
            sizes.append(png_width)
            self.assertEqual(image, (ICONS / f"icon-{png_width}.png").read_bytes())
        self.assertEqual(sorted(sizes), [16, 24, 32, 48, 64, 256])

    def test_version_block_has_exactly_the_product_strings(self):
        tables = [
            table
            for info in self.pe.FileInfo
            for block in info
            if block.Key == b"StringFileInfo"
            for table in block.StringTable
        ]
        self.assertEqual([table.LangID for table in tables], [b"000004b0"])
        self.assertEqual(
            tables[0].entries,
            {
                b"CompanyName": b"varnholt",
                b"FileDescription": b"Varnholt",
                b"FileVersion": VERSION.encode(),
                b"ProductName": b"Varnholt",
                b"ProductVersion": VERSION.encode(),
            },
        )
        fixed = self.pe.VS_FIXEDFILEINFO[0]
        major, minor, patch = (int(part) for part in VERSION.split("."))
        self.assertEqual((fixed.FileVersionMS, fixed.FileVersionLS), ((major << 16) | minor, patch << 16))

    def test_manifest_only_depends_on_common_controls_6(self):
        manifests = self.resources(RT_MANIFEST)
        self.assertEqual(list(manifests), [1])
        root = ElementTree.fromstring(manifests[1])
        self.assertEqual(root.tag, f"{ASM}assembly")
        self.assertEqual([child.tag for child in root], [f"{ASM}dependency"])
        dependent = list(root[0])
        self.assertEqual([child.tag for child in dependent], [f"{ASM}dependentAssembly"])
        identities = list(dependent[0])
        self.assertEqual(len(identities), 1)
        self.assertEqual(
            identities[0].attrib,
            {
                "type": "win32",
                "name": "Microsoft.Windows.Common-Controls",
                "version": "6.0.0.0",
                "processorArchitecture": "*",
                "publicKeyToken": "6595b64144ccf1df",
                "language": "*",
            },
        )


if __name__ == "__main__":
    # The version is the project's (the package changelog's top entry).
    PROGRAM, ICONS, VERSION = sys.argv[1], Path(sys.argv[2]), sys.argv[3]
    unittest.main(argv=sys.argv[:1], verbosity=2)
