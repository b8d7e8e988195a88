# Sourced by the CI scripts: the step printer and the installer of missing Debian packages.
# shellcheck shell=bash

# Prints a step's title with the time it started.
step() { printf '\n=== %s (%s)\n' "$1" "$(date -u +%H:%M:%S)"; }

# Installs those of the named Debian packages that are not installed yet; nothing when all are.
install_missing() {
  local package missing=() sudo_=""
  for package in "$@"; do
    dpkg -s "$package" >/dev/null 2>&1 || missing+=("$package")
  done
  ((${#missing[@]})) || return 0
  step "installing ${missing[*]}"
  [ "$(id -u)" -eq 0 ] || sudo_="sudo"
  $sudo_ apt-get update
  $sudo_ env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y --no-install-recommends "${missing[@]}"
}
