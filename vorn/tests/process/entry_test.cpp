// Command-line scanning and start-up decisions.
#include "process/entry.h"
#include "process/msg.h"

#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// This keeps one scan's input, result and captured error text together. The words live in the same
// object so that the pointers stored in args stay valid as long as the outcome does.
struct scan_outcome {
	std::vector<std::string> words; // args point into these
	entry_scan_result result;
	entry_args args;
	std::string err;
};

// The program name is prepended so that the given words become argv[1] onward. A null is appended
// as argv convention requires. Anything entry_scan prints goes to an in-memory stream, and that
// stream's text ends up in err.
scan_outcome
scan(std::vector<std::string> in)
{
	scan_outcome out;
	out.words = std::move(in);
	auto &words = out.words;
	words.insert(words.begin(), "vorn");
	std::vector<char *> argv;
	for (auto &w : words)
		argv.push_back(w.data());
	argv.push_back(nullptr);
	char *buf = nullptr;
	size_t size = 0;
	FILE *err = open_memstream(&buf, &size);
	out.result = entry_scan(static_cast<int>(words.size()), argv.data(), &out.args, err);
	// buf and size are only complete once the stream is closed. Closing also flushes pending
	// output, so reading buf earlier could miss text.
	fclose(err);
	out.err = buf;
	free(buf);
	return out;
}

// Every ENTRY_USAGE case expects exactly this text, sometimes after a one-line reason.
const char usage[] = "usage: vorn [-2CDlNuvV] [-c shell-command] [-f file] [-L socket-name]\n"
                     "            [-S socket-path] [-T features] [command [flags]]\n";

struct scan_case {
	std::vector<std::string> words;
	entry_scan_result result;
	std::string err;
	int first_word; // index into argv (1 is the first word after the name)
};

// Unknown options, a missing option argument, -d or -U alone, and long options other than --help
// all give usage. A command word after -c or -D is refused. For runs, first_word is where scanning
// stopped. With "-c ls" it stops at 3, past the end, because ls is consumed as the -c argument.
// With "-q ls -x" it stops at 2, so -x is left to the command.
const scan_case scan_cases[] = {
	{ {}, ENTRY_RUN, "", 1 },
	{ { "-V" }, ENTRY_VERSION, "", 0 },
	{ { "-x" }, ENTRY_USAGE, std::string("vorn: unknown option -- x\n") + usage, 0 },
	{ { "-d" }, ENTRY_USAGE, usage, 0 },
	{ { "-U" }, ENTRY_USAGE, usage, 0 },
	{ { "-f" }, ENTRY_USAGE, std::string("vorn: option requires an argument -- f\n") + usage,
	    0 },
	{ { "-uS" }, ENTRY_USAGE, std::string("vorn: option requires an argument -- S\n") + usage,
	    0 },
	{ { "--long" }, ENTRY_USAGE, usage, 0 },
	{ { "-h" }, ENTRY_HELP, "", 1 },
	{ { "--help" }, ENTRY_HELP, "", 1 },
	{ { "-u", "--help" }, ENTRY_HELP, "", 2 },
	{ { "-c", "ls", "new-session" }, ENTRY_USAGE, usage, 0 },
	{ { "-D", "new-session" }, ENTRY_USAGE, usage, 0 },
	{ { "-c", "ls" }, ENTRY_RUN, "", 3 },
	{ { "-D" }, ENTRY_RUN, "", 2 },
	{ { "--", "-x" }, ENTRY_RUN, "", 2 },
	{ { "-", "x" }, ENTRY_RUN, "", 1 },
	{ { "-q", "ls", "-x" }, ENTRY_RUN, "", 2 },
	{ { "-Lname", "-S", "/p", "ls" }, ENTRY_RUN, "", 4 },
	{ { "-uvvS/p", "ls" }, ENTRY_RUN, "", 2 },
};

TEST(entry, scan_cases)
{
	for (const auto &c : scan_cases) {
		std::string label;
		for (const auto &w : c.words)
			label += w + " ";
		scan_outcome o = scan(c.words);
		EXPECT_EQ(o.result, c.result) << label;
		EXPECT_EQ(o.err, c.err) << label;
		// first_word is only compared for runs, since the other results carry no command position
		// worth checking.
		if (c.result == ENTRY_RUN) {
			EXPECT_EQ(o.args.first_word, c.first_word) << label;
		}
	}
}

TEST(entry, scan_values)
{
	// Option clusters are split letter by letter. "-uvvS/p" sets utf8, raises verbose twice, and
	// takes the rest of the cluster as the -S value. -CC sets both control flags, and a repeated
	// -f accumulates files in order.
	scan_outcome o = scan({ "-uvvS/p", "-Lname", "-CC", "-lN", "-2", "-T",
	    "RGB,title:nope:sync", "-f", "a", "-fb", "ls" });
	ASSERT_EQ(o.result, ENTRY_RUN);
	EXPECT_STREQ(o.args.s_path, "/p");
	EXPECT_STREQ(o.args.label, "name");
	EXPECT_EQ(o.args.verbose, 2);
	EXPECT_EQ(o.args.flags,
	    client_flag_utf8 | client_flag_control | client_flag_control_raw |
	        client_flag_login_shell | client_flag_never_start_server);
	// "256" is bit 0, RGB 12, title 15; the unknown name stops the list.
	EXPECT_EQ(o.args.features, (1 << 0) | (1 << 12) | (1 << 15));
	EXPECT_EQ(o.args.config_files, (std::vector<std::string>{ "a", "b" }));
	EXPECT_TRUE(o.args.config_given);

	// The mask is turned back into names in bit order, which is why "256" comes first. A zero mask
	// gives an empty string.
	EXPECT_EQ(entry_features_names(o.args.features), "256,RGB,title");
	EXPECT_EQ(entry_features_names(0), "");

	// One -C gives only the control flag; the raw variant needs it twice.
	o = scan({ "-C" });
	EXPECT_EQ(o.args.flags, client_flag_control);
}

// The variables are checked in the order LC_ALL, LC_CTYPE, LANG, and an empty value is skipped
// like an unset one. The UTF-8 match ignores case and an optional hyphen. These cases change the
// process environment, and the last row's values stay set afterwards.
TEST(entry, locale_utf8)
{
	struct locale_case {
		const char *lc_all, *lc_ctype, *lang;
		bool want;
	};
	const locale_case cases[] = {
		{ nullptr, nullptr, nullptr, false },
		{ nullptr, nullptr, "en_GB.utf8", true },
		{ nullptr, "C", "en_GB.UTF-8", false }, // first non-empty decides
		{ "", "de_DE.Utf-8", nullptr, true },
		{ "POSIX", "en_US.UTF-8", nullptr, false },
	};
	for (const auto &c : cases) {
		auto put = [](const char *n, const char *v) {
			if (v != nullptr)
				setenv(n, v, 1);
			else
				unsetenv(n);
		};
		put("LC_ALL", c.lc_all);
		put("LC_CTYPE", c.lc_ctype);
		put("LANG", c.lang);
		EXPECT_EQ(entry_locale_is_utf8(), c.want)
		    << (c.lc_all ? c.lc_all : "-") << " " << (c.lc_ctype ? c.lc_ctype : "-") << " "
		    << (c.lang ? c.lang : "-");
	}
}

// Only the last path component is compared. vi-like editor names give 1 and anything else gives 0.
TEST(entry, key_style)
{
	EXPECT_EQ(entry_key_style("/usr/bin/nvim"), 1);
	EXPECT_EQ(entry_key_style("vi"), 1);
	EXPECT_EQ(entry_key_style("/usr/bin/emacs"), 0);
	EXPECT_EQ(entry_key_style("/opt/vi/bin/nano"), 0); // only the last component counts
}

} // namespace
