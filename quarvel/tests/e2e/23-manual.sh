#!/usr/bin/env bash
# The generated manual page: groff and man render it without a warning; it
# describes every keyword that quarvel -help lists, and the defaults it
# gives agree with those quarvel -version reports.
. "$(dirname "$0")/lib.sh"
: "${QUARVEL_DOCS:?QUARVEL_DOCS must name the directory with quarvel.8}"
page=$QUARVEL_DOCS/quarvel.8
[ -f "$page" ] || fail "no generated quarvel.8 in $QUARVEL_DOCS"
command -v groff >/dev/null || skip "groff is not installed"

groff -ww -z -mdoc "$page" 2>"$TEST_DIR/groff.err" || fail "groff failed"
[ ! -s "$TEST_DIR/groff.err" ] || fail "groff warns: $(head -5 "$TEST_DIR/groff.err")"
if command -v man >/dev/null; then
	MANWIDTH=80 man -l "$page" >"$TEST_DIR/man.txt" 2>"$TEST_DIR/man.err" || fail "man -l failed"
	[ ! -s "$TEST_DIR/man.err" ] || fail "man -l warns: $(head -5 "$TEST_DIR/man.err")"
fi

# Every keyword of -help has its entry ".It Ic NAME Li = Ar value".
"$QUARVEL_BIN" -help >"$TEST_DIR/help" 2>&1 || fail "quarvel -help failed"
sed -n 's/^\([A-Za-z0-9]*\) *= .*/\1/p' "$TEST_DIR/help" | sort -u >"$TEST_DIR/keywords"
[ "$(wc -l <"$TEST_DIR/keywords")" -gt 70 ] || fail "-help listed $(wc -l <"$TEST_DIR/keywords") keywords"
while read -r keyword; do
	grep -qx ".It Ic $keyword Li = Ar value" "$page" || fail "the page lacks the keyword $keyword"
done <"$TEST_DIR/keywords"

# "keyword value" for each default the page gives in one line.
awk '/^\.It Ic / { keyword = $3 } /^Default: / { sub(/^Default: /, ""); sub(/\.$/, ""); print keyword, $0 }' \
	"$page" >"$TEST_DIR/page-defaults"
grep -q '^TIMEOUTidle ' "$TEST_DIR/page-defaults" || fail "no defaults found in the page"
# -version's "keyword = value [unit]" lines; a keyword listed twice (options)
# or with a note in parentheses is left to the page's own words.
"$QUARVEL_BIN" -version >"$TEST_DIR/version" 2>&1 || fail "quarvel -version failed"
sed -n 's/^\([A-Za-z]*\) *= \([^ ]*\)\( seconds\| bytes\)\{0,1\}$/\1 \2/p' "$TEST_DIR/version" >"$TEST_DIR/defaults"
[ "$(wc -l <"$TEST_DIR/defaults")" -gt 12 ] || fail "-version listed $(wc -l <"$TEST_DIR/defaults") defaults"
while read -r keyword value; do
	[ "$(grep -c "^$keyword " "$TEST_DIR/defaults")" -eq 1 ] || continue
	grep -qxF -- "$keyword $value" "$TEST_DIR/page-defaults" ||
		fail "the page gives $keyword the default '$(sed -n "s/^$keyword //p" "$TEST_DIR/page-defaults")', -version says '$value'"
done <"$TEST_DIR/defaults"
pass
