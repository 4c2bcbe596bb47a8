#!/bin/bash
# Builds the Debian package from the build tree, has lintian check it, unpacks it into a
# scratch root and runs the programs from there.
#   package_test.sh CPACK BUILD_DIR VERSION DEB_VERSION
# VERSION is the project's (torva's --version must say it), DEB_VERSION the package's.
set -u
cpack=$1 build_dir=$2 version=$3 deb_version=$4
skip=77

for tool in dpkg-deb dpkg-shlibdeps lintian file; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIP: $tool is missing (make test installs it)"
    exit $skip
  fi
done

fail() { echo "FAIL: $*"; exit 1; }

scratch=$(mktemp -d "${TMPDIR:-/tmp}/package-test.XXXXXX") || exit 1
trap 'rm -rf "$scratch"' EXIT

"$cpack" -G DEB --config "$build_dir/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1 ||
  { cat "$scratch/cpack.log"; fail "cpack failed"; }
debs=("$scratch"/out/torva_*.deb)
((${#debs[@]} == 1)) && [[ -f ${debs[0]} ]] || fail "cpack made no single torva_*.deb: ${debs[*]}"
deb=${debs[0]}

[[ $(dpkg-deb -f "$deb" Package) == torva ]] || fail "the package is not named torva"
[[ $(dpkg-deb -f "$deb" Version) == "$deb_version" ]] ||
  fail "package version $(dpkg-deb -f "$deb" Version), expected $deb_version"

# Errors fail the test; warnings are shown.
lintian "$deb" >"$scratch/lintian.log" 2>&1
cat "$scratch/lintian.log"
grep -q '^E: ' "$scratch/lintian.log" && fail "lintian reports errors"

root=$scratch/root
dpkg -x "$deb" "$root" || fail "dpkg -x failed"
export HOME=$scratch/home XDG_DATA_HOME=$scratch/data
unset TORVA_MACHINE TORVA_KEYS TORVA_KEYS_FILE TORVA_CONSOLE_LOG TORVA_SCREEN_DUMP TORVA_TRACE TORVA_RECORD

for program in torva diskdup torva-img; do
  binary=$root/usr/bin/$program
  [[ -x $binary ]] || fail "$program is not installed"
  [[ $(file -b "$binary") == *", stripped"* ]] || fail "$program is not stripped: $(file -b "$binary")"
  out=$("$binary" --version) || fail "$program --version failed"
  [[ $out == "$program "[0-9]* ]] || fail "$program --version says: $out"
done
out=$("$root/usr/bin/torva" --version)
[[ $out == "torva $version" ]] || fail "torva --version says '$out', the package is version $version"

# The installed sample disk is what the default machine's A: is in its directory.
out=$(cd "$root/usr/share/torva/sample/disk" && "$root/usr/bin/torva" --check NOTEBOOK.SUP 2>&1) ||
  fail "torva --check of the installed sample failed: $out"
[[ $(head -n 1 <<<"$out") == 'A:\NOTEBOOK.SUP: no errors' ]] || fail "torva --check says: $out"
echo "PASS: $(basename "$deb")"
