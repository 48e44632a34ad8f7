#!/usr/bin/env python3
"""Fetches and prepares the Debian source packages the Windows build compiles.

    fetch_debian_sources.py OUT_DIR

SQLite and Brotli come from Debian's own source packages, in the releases the
build machine's development packages (libsqlite3-dev, libbrotli-dev) were
built from, so both platforms run the same code with Debian's patches.
Everything lands in OUT_DIR: apt's sources list, state and cache of this
build alone (never the machine's lists or state), the downloads, the trees
dpkg-source extracted, and SQLite's single-file amalgamation made from its
tree. OUT_DIR/sources.cmake tells the build where they are.

A later run whose stamps still match the installed versions does nothing and
asks no server.
"""

import functools
import os
import pathlib
import pwd
import re
import shutil
import subprocess
import sys

# Development package -> what the build needs from its source package.
PACKAGES = {
    'libsqlite3-dev': 'sqlite3',
    'libbrotli-dev': 'brotli',
}

MACHINE_SOURCES = pathlib.Path('/etc/apt')


class Failure(Exception):
    pass


def run(args, log, cwd=None, env=None):
    """Runs a command with its output appended to the log; fails with the log's tail."""
    with open(log, 'a') as out:
        out.write('$ ' + ' '.join(str(a) for a in args) + '\n')
        out.flush()
        result = subprocess.run(args, cwd=cwd, env=env, stdout=out, stderr=subprocess.STDOUT)
    if result.returncode != 0:
        tail = pathlib.Path(log).read_text(errors='replace').splitlines()[-25:]
        raise Failure(f'{args[0]} exited {result.returncode}; the end of {log}:\n' + '\n'.join(tail))


def installed_source(dev_package):
    """(source package, source version) of an installed binary package."""
    result = subprocess.run(['dpkg-query', '-W', '-f=${source:Package} ${source:Version}', dev_package],
                            capture_output=True, text=True)
    if result.returncode != 0 or not result.stdout.strip():
        raise Failure(f'{dev_package} is not installed (scripts/install-deps.sh installs it)')
    name, version = result.stdout.split()
    return name, version


def codename():
    for line in pathlib.Path('/etc/os-release').read_text().splitlines():
        key, _, value = line.partition('=')
        if key == 'VERSION_CODENAME':
            return value.strip().strip('"')
    raise Failure('/etc/os-release names no VERSION_CODENAME')


def deb822_stanzas(text):
    """The stanzas of a deb822 file as dicts of field -> value (continuation lines kept)."""
    stanzas, fields, last = [], {}, None
    for line in text.splitlines():
        if line.startswith('#'):
            continue
        if not line.strip():
            if fields:
                stanzas.append(fields)
            fields, last = {}, None
        elif line[0] in ' \t' and last:
            fields[last] += '\n' + line
        else:
            key, _, value = line.partition(':')
            last = key.strip().lower()
            fields[last] = value.strip()
    if fields:
        stanzas.append(fields)
    return stanzas


def release_suites(suites, release):
    return [s for s in suites if s == release or s.startswith(release + '-')]


def source_entries(release):
    """The machine's binary package sources of this release, as deb-src stanzas."""
    entries = []
    for path in sorted(MACHINE_SOURCES.glob('sources.list.d/*.sources')):
        for stanza in deb822_stanzas(path.read_text()):
            if stanza.get('enabled', 'yes').lower() == 'no' or 'deb' not in stanza.get('types', '').split():
                continue
            suites = release_suites(stanza.get('suites', '').split(), release)
            if not suites or not stanza.get('uris'):
                continue
            entry = {'types': 'deb-src', 'uris': stanza['uris'], 'suites': ' '.join(suites),
                     'components': stanza.get('components', 'main')}
            if 'signed-by' in stanza:
                entry['signed-by'] = stanza['signed-by']
            entries.append(entry)
    # The one-line format: "deb [options] URI SUITE COMPONENT...".
    for path in [MACHINE_SOURCES / 'sources.list', *sorted(MACHINE_SOURCES.glob('sources.list.d/*.list'))]:
        if not path.is_file():
            continue
        for line in path.read_text().splitlines():
            match = re.match(r'^\s*deb\s+(\[[^\]]*\]\s+)?(\S+)\s+(\S+)\s+(.*)$', line)
            if not match or not release_suites([match.group(3)], release):
                continue
            entry = {'types': 'deb-src', 'uris': match.group(2), 'suites': match.group(3),
                     'components': match.group(4).split('#')[0].strip()}
            signed = re.search(r'signed-by=(\S+?)[\s\]]', match.group(1) or '')
            if signed:
                entry['signed-by'] = signed.group(1)
            entries.append(entry)
    if not entries:
        raise Failure(f'no Debian package sources for {release} in {MACHINE_SOURCES}')
    return entries


class Apt:
    """apt-get and apt-cache over this build's own sources list, state and cache."""

    def __init__(self, root, log):
        self.root, self.log = root, log
        etc, state, cache = root / 'etc', root / 'state', root / 'cache'
        for folder in (etc / 'sources.list.d', etc / 'preferences.d', state / 'lists' / 'partial',
                       cache / 'archives' / 'partial'):
            folder.mkdir(parents=True, exist_ok=True)
        (state / 'status').touch()
        self.options = [
            '-o', f'Dir::Etc::SourceList={etc}/sources.list',
            '-o', f'Dir::Etc::SourceParts={etc}/sources.list.d',
            '-o', f'Dir::Etc::Preferences={etc}/preferences',
            '-o', f'Dir::Etc::PreferencesParts={etc}/preferences.d',
            '-o', f'Dir::State={state}',
            '-o', f'Dir::State::status={state}/status',
            '-o', f'Dir::Cache={cache}',
            '-o', 'Debug::NoLocking=true',
            # The folders are the current user's; apt's own download user may not write them.
            '-o', f'APT::Sandbox::User={pwd_name()}',
        ]
        self.sources = etc / 'sources.list.d' / 'debian-sources.sources'
        self.lists = state / 'lists'

    def write_sources(self, entries):
        text = '\n'.join('\n'.join(f'{key.title()}: {value}' for key, value in entry.items()) + '\n'
                         for entry in entries)
        if not self.sources.exists() or self.sources.read_text() != text:
            self.sources.write_text(text)
            for old in self.lists.glob('*_Sources*'):
                old.unlink()

    def has_lists(self):
        return any(self.lists.glob('*_Sources*'))

    def update(self):
        run(['apt-get', '-q', *self.options, 'update'], self.log)

    def versions(self, package):
        result = subprocess.run(['apt-cache', *self.options, 'showsrc', '--only-source', package],
                                capture_output=True, text=True)
        return sorted({line.split(':', 1)[1].strip() for line in result.stdout.splitlines()
                       if line.startswith('Version:')})

    def download(self, package, version, folder):
        run(['apt-get', '-q', *self.options, 'source', '--download-only', f'{package}={version}'], self.log,
            cwd=folder)


def pwd_name():
    return pwd.getpwuid(os.getuid()).pw_name


def compare_versions(a, b):
    if a == b:
        return 0
    return -1 if subprocess.run(['dpkg', '--compare-versions', a, 'lt', b]).returncode == 0 else 1


def upstream(version):
    version = version.split(':', 1)[-1]
    return version.rsplit('-', 1)[0] if '-' in version else version


def without_epoch(version):
    return version.split(':', 1)[-1]


def fetch(apt, package, wanted, downloads):
    """Downloads `package` at `wanted`; answers the version it got.

    A mirror may list a release whose files it does not serve (the security
    archive's sources, here and there). Then the newest other Debian revision of
    the same upstream release is taken, and the build says so.
    """
    if not apt.has_lists() or wanted not in apt.versions(package):
        apt.update()
    available = apt.versions(package)
    same_upstream = sorted((v for v in available if upstream(v) == upstream(wanted) and v != wanted),
                           key=functools.cmp_to_key(compare_versions), reverse=True)
    candidates = ([wanted] if wanted in available else []) + same_upstream
    if not candidates:
        raise Failure(f'no source of {package} {upstream(wanted)} is listed for this release '
                      f'(installed: {wanted}; listed: {", ".join(available) or "none"})')
    errors = []
    for version in candidates:
        try:
            apt.download(package, version, downloads)
        except Failure as error:
            errors.append(str(error))
            continue
        if version != wanted:
            print(f'-- Debian sources: {package} {wanted} (installed) is not served; using {version}, '
                  f'the newest served revision of {upstream(wanted)}', file=sys.stderr)
        return version
    raise Failure(f'{package}: no listed source of {upstream(wanted)} could be downloaded\n' + '\n'.join(errors))


def extract(package, version, downloads, folder, log):
    """The source tree with Debian's patches applied, in `folder` (made anew)."""
    if folder.exists():
        shutil.rmtree(folder)
    folder.parent.mkdir(parents=True, exist_ok=True)
    dsc = downloads / f'{package}_{without_epoch(version)}.dsc'
    run(['dpkg-source', '--no-copy', '-x', dsc, folder], log)


def sqlite_amalgamation(tree, build, target, log):
    """sqlite3.c and sqlite3.h made from the source tree by its own build, on the build machine."""
    if build.exists():
        shutil.rmtree(build)
    build.mkdir(parents=True)
    env = dict(os.environ, CC=os.environ.get('VARNHOLT_BUILD_CC', 'cc'))
    env.pop('CFLAGS', None)
    run([tree / 'configure', '--disable-tcl', '--disable-readline', '--disable-shared'], log, cwd=build, env=env)
    run(['make', f'-j{os.cpu_count() or 1}', 'sqlite3.c'], log, cwd=build, env=env)
    target.mkdir(parents=True, exist_ok=True)
    for name in ('sqlite3.c', 'sqlite3.h'):
        shutil.copy2(build / name, target / name)
    shutil.rmtree(build)


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    out = pathlib.Path(sys.argv[1]).resolve()
    out.mkdir(parents=True, exist_ok=True)
    log = out / 'fetch.log'
    downloads = out / 'downloads'
    downloads.mkdir(exist_ok=True)

    prepared = {}
    apt = None
    for dev_package, package in PACKAGES.items():
        source, wanted = installed_source(dev_package)
        if source != package:
            raise Failure(f'{dev_package} is built from {source}, not {package}')
        stamp = out / f'{package}.stamp'
        result = out / ('sqlite3-amalgamation/sqlite3.c' if package == 'sqlite3' else 'src/brotli/c/include')
        if stamp.exists() and result.exists():
            recorded_wanted, recorded_used = stamp.read_text().split()
            if recorded_wanted == wanted:
                prepared[package] = recorded_used
                continue
        if apt is None:
            apt = Apt(out / 'apt', log)
            apt.write_sources(source_entries(codename()))
        print(f'-- Debian sources: fetching {package} {wanted}', file=sys.stderr)
        stamp.unlink(missing_ok=True)
        used = fetch(apt, package, wanted, downloads)
        tree = out / 'src' / package
        extract(package, used, downloads, tree, log)
        if package == 'sqlite3':
            sqlite_amalgamation(tree, out / 'build' / 'sqlite3', out / 'sqlite3-amalgamation', log)
        stamp.write_text(f'{wanted} {used}\n')
        prepared[package] = used

    (out / 'sources.cmake').write_text(
        '# Written by fetch_debian_sources.py.\n'
        f'set(VARNHOLT_SQLITE3_VERSION "{prepared["sqlite3"]}")\n'
        f'set(VARNHOLT_SQLITE3_AMALGAMATION "{out}/sqlite3-amalgamation")\n'
        f'set(VARNHOLT_BROTLI_VERSION "{prepared["brotli"]}")\n'
        f'set(VARNHOLT_BROTLI_SOURCE "{out}/src/brotli")\n')
    return 0


if __name__ == '__main__':
    try:
        sys.exit(main())
    except Failure as error:
        print(f'fetch_debian_sources.py: {error}', file=sys.stderr)
        sys.exit(1)
