#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when missing.
# As root it runs apt-get; otherwise it prints the command to run.
set -eu

packages=(
	build-essential cmake ninja-build pkg-config ccache clang-format
	libevent-dev libncurses-dev libbsd-dev
	libssl-dev openssl libsystemd-dev
	googletest libgtest-dev libgmock-dev libbenchmark-dev libvterm-dev
	curl procps psmisc bsdextrautils python3 python3-cryptography python3-prometheus-client less vim
	# real protocol servers the tunnel's tests start privately
	postgresql slapd ldap-utils dovecot-imapd dovecot-pop3d iptables
	# receivers of the PROXY header
	nginx-light haproxy
	# the install tests: manual pages, the unit check, the Debian packages
	groff-base man-db systemd file dpkg-dev lintian
)
# Extra packages a caller asks for (the fuzz script wants clang, for example).
packages+=("$@")

missing=()
for p in "${packages[@]}"; do
	if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed"; then
		missing+=("$p")
	fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
	export DEBIAN_FRONTEND=noninteractive
	apt-get update -qq
	# Packages with services (slapd, dovecot, postgresql) must not start
	# them: the tests run private instances.
	policy=/usr/sbin/policy-rc.d
	added_policy=
	if [ ! -e "$policy" ]; then
		printf '#!/bin/sh\nexit 101\n' >"$policy"
		chmod 755 "$policy"
		added_policy=1
	fi
	status=0
	apt-get install -y -qq --no-install-recommends "${missing[@]}" || status=$?
	[ -z "$added_policy" ] || rm -f "$policy"
	exit "$status"
else
	echo "missing packages; install them with:" >&2
	echo "  sudo apt-get install -y ${missing[*]}" >&2
	exit 1
fi
