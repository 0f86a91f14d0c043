#!/usr/bin/env bash
# Installing from the build folder into a DESTDIR puts the binary, the
# manual page and the documentation with the sample settings where a Linux
# program has them, the systemd units with this install's paths, and the
# settings file they name (kept when one is there already); the manual page
# renders without a warning; every option of --help is in the manual page
# and in configuration.md, and every key the sample shows is an option; the
# installed documents' links lead to installed documents. cpack -G DEB
# makes a package holding the same files, with its dependencies declared,
# the settings file a conffile, and lintian (where installed) finds no
# error and no warning in it.
set -euo pipefail
build=$(realpath "$1")

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

DESTDIR=$scratch/root cmake --install "$build" --prefix /usr >/dev/null
root=$scratch/root/usr
for f in bin/varok bin/varok-web share/man/man1/varok.1.gz share/man/man1/varok-web.1.gz \
  share/doc/varok/varok.ini share/doc/varok/configuration.md \
  share/doc/varok/security.md share/doc/varok/copyright share/doc/varok/changelog.gz \
  lib/systemd/system/varok.socket lib/systemd/system/varok@.service lib/systemd/system/varok-web.service; do
  [ -f "$root/$f" ] || fail "$f is not installed"
done
[ -f "$scratch/root/etc/varok/varok.ini" ] || fail "/etc/varok/varok.ini is not installed"
[ "$("$root/bin/varok" --version)" = "varok 1.0" ] || fail "the installed binary does not run"
grep -qx 'ExecStart=/usr/bin/varok --telnet --config /etc/varok/varok.ini' "$root/lib/systemd/system/varok@.service" ||
  fail "the service does not run the installed binary with the installed settings"
grep -qx 'ExecStart=/usr/bin/varok-web --config /etc/varok/varok.ini' "$root/lib/systemd/system/varok-web.service" ||
  fail "the download server's unit does not run the installed server with the installed settings"
[ "$("$root/bin/varok-web" --version)" = "varok-web 1.0" ] || fail "the installed server does not run"

# Under the default prefix the units name /usr/local's paths; a second
# install keeps the sysop's settings file.
DESTDIR=$scratch/local cmake --install "$build" --prefix /usr/local >/dev/null
grep -qx 'ExecStart=/usr/local/bin/varok --telnet --config /usr/local/etc/varok/varok.ini' \
  "$scratch/local/usr/local/lib/systemd/system/varok@.service" || fail "the units do not follow the prefix"
echo "drive = C = /srv/mine" > "$scratch/local/usr/local/etc/varok/varok.ini"
DESTDIR=$scratch/local cmake --install "$build" --prefix /usr/local >/dev/null
[ "$(cat "$scratch/local/usr/local/etc/varok/varok.ini")" = "drive = C = /srv/mine" ] ||
  fail "installing again replaced the sysop's settings file"

for page in varok varok-web; do
  gzip -dc "$root/share/man/man1/$page.1.gz" > "$scratch/$page.1"
  warnings=$(MANWIDTH=80 man --warnings -l "$scratch/$page.1" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "man reports on $page.1: $warnings"
  warnings=$(groff -man -ww -z "$scratch/$page.1" 2>&1)
  [ -z "$warnings" ] || fail "groff reports on $page.1: $warnings"
done
man=$scratch/varok.1

docs=$root/share/doc/varok
options=$("$root/bin/varok" --help | grep -o -- '--[a-z0-9-]*' | sort -u)
for option in $options; do
  grep -q -- "$(printf '%s' "$option" | sed 's/-/\\\\-/g')" "$man" || fail "$option is not in the manual page"
  grep -q -- "\`$option" "$docs/configuration.md" || fail "$option is not in configuration.md"
done
for option in $("$root/bin/varok-web" --help | grep -o -- '--[a-z0-9-]*' | sort -u); do
  grep -q -- "$(printf '%s' "$option" | sed 's/-/\\\\-/g')" "$scratch/varok-web.1" ||
    fail "varok-web's $option is not in its manual page"
  grep -q -- "\`$option" "$docs/configuration.md" || fail "varok-web's $option is not in configuration.md"
done
for key in $(sed -n 's/^;* *\([a-z0-9-]*\) = .*/\1/p' "$docs/varok.ini" | sort -u); do
  grep -qx -- "--$key" <<<"$options" || fail "the sample's key $key is no option"
done
# Links between the installed documents lead to files installed beside
# them (the folder is flat).
for doc in "$docs"/*.md; do
  for link in $(grep -o '](\([^)#]*\)' "$doc" | sed 's/^](//' | grep -v '^[a-z]*:' || true); do
    [ -f "$docs/$link" ] || fail "$(basename "$doc") links to $link, which is not installed"
  done
done

out=$(cpack -G DEB -B "$scratch/deb" --config "$build/CPackConfig.cmake" 2>&1) || fail "cpack: $out"
deb=$(ls "$scratch"/deb/*.deb)
contents=$(dpkg-deb -c "$deb")
for f in ./usr/bin/varok ./usr/bin/varok-web ./usr/share/man/man1/varok.1.gz ./usr/share/man/man1/varok-web.1.gz \
  ./usr/share/doc/varok/varok.ini ./etc/varok/varok.ini ./usr/lib/systemd/system/varok-web.service \
  ./usr/share/doc/varok/copyright ./usr/share/doc/varok/changelog.gz; do
  grep -q " $f\$" <<<"$contents" || fail "the package lacks $f"
done
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libtelnet2 libzip4 libinih1 libmicrohttpd12 libqrencode4; do
  grep -q "$lib" <<<"$depends" || fail "the package does not depend on $lib: $depends"
done
[ "$(dpkg-deb -f "$deb" Recommends)" = lrzsz ] || fail "the package does not recommend lrzsz"
grep -q " ./usr/lib/systemd/system/varok@.service\$" <<<"$contents" || fail "the package lacks the units"
mkdir "$scratch/control"
dpkg-deb -e "$deb" "$scratch/control"
[ "$(cat "$scratch/control/conffiles")" = "$(printf '/etc/logrotate.d/varok\n/etc/varok/varok.ini')" ] ||
  fail "the settings file and the logrotate snippet are not conffiles: $(cat "$scratch/control/conffiles")"
for script in postinst postrm; do
  [ -x "$scratch/control/$script" ] || fail "the package has no $script"
  sh -n "$scratch/control/$script" || fail "$script is not a shell script"
done
grep -q " ./etc/logrotate.d/varok\$" <<<"$contents" || fail "the package lacks the logrotate snippet"
if command -v lintian >/dev/null; then
  # Errors and warnings only; lintian's notes on root are not about the package.
  tags=$(lintian --fail-on none "$deb" 2>/dev/null | grep -E '^[EW]: ' || true)
  [ -z "$tags" ] || fail "lintian reports: $tags"
fi
echo "ok"
