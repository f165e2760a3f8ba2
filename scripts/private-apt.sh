# Sourced by the scripts that use Debian's archive with apt under a private state and cache, so that the machine's
# own dpkg and apt set-up are never touched: private_apt_init DIR makes the state under DIR and sets apt_opts; the
# caller writes DIR/etc/sources.list. Also sets codename, archive, security and keyring.

# The same Debian mirrors this machine uses; the suites of its release.
# shellcheck disable=SC1091
. /etc/os-release
codename=${VERSION_CODENAME:?no VERSION_CODENAME in /etc/os-release}
mirror_for() {  # first URI configured for suite $1, from deb822 and one-line sources
  local suite=$1 f
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    awk -v s="$suite" '
      /^[[:space:]]*$/ { if (uri != "" && hit) { print uri; exit } uri = ""; hit = 0; next }
      /^URIs:/ { uri = $2 }
      /^Suites:/ { for (i = 2; i <= NF; i++) if ($i == s) hit = 1 }
      END { if (uri != "" && hit) print uri }' "$f"
  done
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    awk -v s="$suite" '$1 == "deb" { i = 2; if ($2 ~ /^\[/) while ($i !~ /\]$/) i++; if ($2 ~ /^\[/) i++;
                                     if ($(i + 1) == s) print $i }' "$f"
  done
}
archive=${MESHHUBD_DEBIAN_MIRROR:-$(mirror_for "$codename" | head -n1)}
archive=${archive:-http://deb.debian.org/debian}
security=${MESHHUBD_DEBIAN_SECURITY_MIRROR:-$(mirror_for "$codename-security" | head -n1)}
security=${security:-http://deb.debian.org/debian-security}
keyring=/usr/share/keyrings/debian-archive-keyring.gpg

private_apt_init() {
  local apt_dir=$1
  mkdir -p "$apt_dir/state/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/etc/sources.list.d" \
    "$apt_dir/etc/preferences.d"
  : >"$apt_dir/state/status"
  apt_opts=(
    -o "Dir::State=$apt_dir/state" -o "Dir::State::status=$apt_dir/state/status"
    -o "Dir::Cache=$apt_dir/cache"
    -o "Dir::Etc::sourcelist=$apt_dir/etc/sources.list" -o "Dir::Etc::sourceparts=$apt_dir/etc/sources.list.d"
    -o "Dir::Etc::preferences=$apt_dir/etc/preferences" -o "Dir::Etc::preferencesparts=$apt_dir/etc/preferences.d"
    -o "Acquire::Languages=none" -o "Debug::NoLocking=1"
  )
}
