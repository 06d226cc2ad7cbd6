#!/usr/bin/env bash
# Checks the Debian package as a user gets it: it is built, unpacked into a
# fresh root, and there its binary runs the demo's transfer, its manual page
# lints clean, its completion loads through bash-completion. The relay's unit
# is verified on an install under a temporary prefix (whose unit names the
# binary installed there, and which differs from the packaged unit in that
# path only), and its exposure must stay at 2.0 or below.
set -euo pipefail
cd "$(dirname "$0")/.."
fail() {
  echo "package check: $*" >&2
  exit 1
}

deb=$(scripts/package.sh)
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg -x "$deb" "$root/deb"
echo "== $deb: Depends: $(dpkg-deb -f "$deb" Depends)"
for lib in libc6 libstdc++6 libssl3 libc-ares2 libxxhash0 libfmt9 libsimdjson14; do
  dpkg-deb -f "$deb" Depends | grep -q "\b$lib\b" || fail "the package does not depend on $lib"
done
# The README's list of dependencies names every package the .deb depends on.
listed=$(sed -n '/^relay.s unit `nubix-relay.service`/,/dpkg-shlibdeps/p' README.md | tr -s ' \n' ' ')
for pkg in $(dpkg-deb -f "$deb" Depends | tr ',' '\n' | sed 's/(.*)//; s/|.*//; s/ //g'); do
  [[ $listed == *"$pkg"* ]] || fail "the README's dependency list does not name $pkg"
done
usr=$root/deb/usr
for f in bin/nubix share/man/man1/nubix.1.gz share/bash-completion/completions/nubix \
  lib/systemd/system/nubix-relay.service; do
  [[ -f $usr/$f ]] || fail "the package lacks /usr/$f"
done

echo "== the manual page"
mandoc -T lint "$usr/share/man/man1/nubix.1.gz" || fail "mandoc -T lint found faults"
warnings=$(zcat "$usr/share/man/man1/nubix.1.gz" | groff -man -ww -z 2>&1)
[[ -z $warnings ]] || fail "groff warns: $warnings"

echo "== the bash completion, loaded as bash-completion loads it"
loaded=$(XDG_DATA_DIRS=$usr/share bash --norc --noprofile -c \
  'source /usr/share/bash-completion/bash_completion && __load_completion nubix && complete -p nubix &&
   COMP_LINE="nubix --ou" COMP_POINT=10 COMP_WORDS=(nubix --ou) COMP_CWORD=1 && _nubix && echo "${COMPREPLY[*]}"')
[[ $loaded == $'complete -F _nubix nubix\n--out' ]] || fail "completion: $loaded"

echo "== the demo with the packaged binary"
scripts/demo.sh "$usr/bin/nubix"

echo "== the relay's unit"
cmake --install build/release --prefix "$root/prefix" >/dev/null
unit=$root/prefix/lib/systemd/system/nubix-relay.service
diff <(sed "s|$root/prefix/bin/nubix|/usr/bin/nubix|g" "$unit") "$usr/lib/systemd/system/nubix-relay.service" ||
  fail "the installed unit differs from the packaged one"
MANPATH=$root/prefix/share/man systemd-analyze verify "$unit" || fail "systemd-analyze verify failed"
systemd-analyze security --offline=yes --threshold=20 "$unit" | tail -n 1 ||
  fail "the unit's exposure is above 2.0"
echo "== package check passed"
