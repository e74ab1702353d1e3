// Comparing text a test printed with a golden file that a person reviews
// (tests/<folder>/<name>.golden). A mismatch names the first line that
// differs; goldens are edited by hand, never rewritten by the tests.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

inline std::vector<std::string>
golden_lines(const std::string &text)
{
	std::vector<std::string> lines;
	std::istringstream in(text);
	for (std::string line; std::getline(in, line);)
		lines.push_back(line);
	return lines;
}

// name is relative to vorn/tests, e.g. "commands/key_bindings_defaults.golden".
inline void
expect_golden(const std::string &got, const char *name)
{
	std::string path = std::string(VORN_TESTS_DIR) + "/" + name;
	std::ifstream file(path);
	ASSERT_TRUE(file.good()) << "cannot read " << path;
	std::stringstream want;
	want << file.rdbuf();
	std::vector<std::string> a = golden_lines(got), b = golden_lines(want.str());
	for (size_t i = 0; i < a.size() && i < b.size(); i++) {
		if (a[i] != b[i]) {
			ADD_FAILURE() << path << ":" << i + 1 << ": expected\n  " << b[i]
			              << "\nactual\n  " << a[i];
			return;
		}
	}
	EXPECT_EQ(a.size(), b.size()) << path << ": line counts differ; first extra line: "
	                              << (a.size() > b.size() ? a[b.size()] : b[a.size()]);
}
