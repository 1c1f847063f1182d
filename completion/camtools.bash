# SPDX-License-Identifier: ISC
# bash completion for camsize, camwindow, camconfig and camsim.
# -d completes the capture nodes: /dev/video* and the stable names under
# /dev/v4l/by-id and /dev/v4l/by-path.

_camtools_devices()
{
	local root=${_camtools_devroot:-/dev} f
	for f in "$root"/video* "$root"/v4l/by-id/* "$root"/v4l/by-path/*; do
		[ -e "$f" ] && printf '%s\n' "$f"
	done
}

_camtools()
{
	local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}
	local opts
	COMPREPLY=()
	case ${COMP_WORDS[0]##*/} in
	camsize) opts="-s -d -f -H -h -w" ;;
	camwindow) opts="-c -d -l -t -h -w" ;;
	camconfig) opts="-c -d -r -w -i -s -p" ;;
	esac
	if [ "$prev" = -d ]; then
		local IFS=$'\n'
		mapfile -t COMPREPLY < <(compgen -W "$(_camtools_devices)" -- "$cur")
		return 0
	fi
	case $cur in
	-*) mapfile -t COMPREPLY < <(compgen -W "$opts" -- "$cur") ;;
	esac
	return 0
}

_camsim()
{
	local cur=${COMP_WORDS[COMP_CWORD]}
	COMPREPLY=()
	case $cur in
	-*)
		mapfile -t COMPREPLY < <(compgen -W "--sizes --formats --format
		    --priv --bounds --crop --crop-align --no-crop --uvc --scan
		    --set-width --fail --fail-once --log-limit --allow-other --help
		    --version" -- "$cur")
		;;
	*)	# the mount point
		mapfile -t COMPREPLY < <(compgen -d -- "$cur")
		;;
	esac
	return 0
}

complete -F _camtools camsize camwindow camconfig
complete -F _camsim camsim
