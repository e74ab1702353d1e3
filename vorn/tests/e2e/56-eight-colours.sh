#!/usr/bin/env bash
# On an 8-colour terminal (TERM=linux) RGB and 256-colour cells are drawn
# in the nearest of the eight colours: a table of colours, each printed as
# one letter by a program in the pane, against the colour the client's
# terminal shows it in.
. "$(dirname "$0")/lib.sh"
client_test_setup

# colour (as a style) and the nearest of the eight (0 black ... 7 white).
cases=(
	'#ebdbb2 7' '#fabd2f 3' 'colour223 7' '#ff0000 1' 'colour196 1' '#00ff00 2'
	'#0000ff 4' '#ff00ff 5' '#00ffff 6' '#000000 0' 'colour234 0' 'colour244 7'
	'colour94 3' '#5f87af 6' '#d70000 1' 'colour22 2' 'colour18 4' '#fdf6e3 7'
)
printf '' >"$TEST_DIR/cells"
for c in "${cases[@]}"; do
	colour=${c% *}
	case $colour in
	'#'*) sgr="38;2;$((16#${colour:1:2}));$((16#${colour:3:2}));$((16#${colour:5:2}))" ;;
	colour*) sgr="38;5;${colour#colour}" ;;
	esac
	printf '\033[%smX\033[m' "$sgr" >>"$TEST_DIR/cells"
done
# A background too.
printf '\033[48;2;235;219;178mB\033[m\n' >>"$TEST_DIR/cells"

run_cmd -f "$CONF" new -d -s eight "cat '$TEST_DIR/cells'; exec cat"
"$PTYDRIVE" -t 20 -a -T linux -s 80x24 -w "[eight]" -q 300 -- \
	"$VORN_BIN" -f "$CONF" attach -t eight >"$TEST_DIR/screen" 2>"$TEST_DIR/screen.err" ||
	fail "screen: $(cat "$TEST_DIR/screen.err")"
col=0
for c in "${cases[@]}"; do
	want=${c#* }
	got=$(awk -v col="$col" '$1 == "attr" { split($2, a, /[,-]/);
		if (a[1] == 0 && a[2] <= col && col <= a[3]) { print; exit } }' "$TEST_DIR/screen")
	case " $got " in
	*" fg=$want "*) ;;
	*) fail "${c% *}: drawn as '$got', wanted fg=$want" ;;
	esac
	col=$((col + 1))
done
got=$(awk -v col="$col" '$1 == "attr" { split($2, a, /[,-]/);
	if (a[1] == 0 && a[2] <= col && col <= a[3]) { print; exit } }' "$TEST_DIR/screen")
case " $got " in
*" bg=7 "*) ;;
*) fail "background #ebdbb2: drawn as '$got', wanted bg=7" ;;
esac
exit 0
