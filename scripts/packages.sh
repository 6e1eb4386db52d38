# Sourced by the set-up scripts: the Debian packages of a list that are not
# installed, one per line, and the command that runs apt-get without
# questions (as root, or through sudo).
missing_packages() {
  local p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || echo "$p"
  done
}
apt_command() {
  if [ "$(id -u)" -eq 0 ]; then
    echo env DEBIAN_FRONTEND=noninteractive apt-get
  else
    echo sudo DEBIAN_FRONTEND=noninteractive apt-get
  fi
}
