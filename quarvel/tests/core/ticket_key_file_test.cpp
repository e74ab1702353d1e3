/*
 * Tests ticket_key_file_parse on key files: one base64 key of TICKET_FILE_KEY_SIZE bytes per line,
 * with '#' comment lines, blank lines and surrounding whitespace (including \r) allowed. A refused
 * file yields false, no keys, and a cause naming the line. key_text builds keys with known bytes
 * so the decoded output can be checked byte by byte.
 */
#include "core/ticket_key_file.h"

#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <string>

// 80 bytes counting up from FIRST, in base64.
static std::string key_text(unsigned char first)
{
	unsigned char raw[TICKET_FILE_KEY_SIZE];
	for (int i = 0; i < TICKET_FILE_KEY_SIZE; i++)
		raw[i] = (unsigned char)(first + i);
	// 80 bytes encode to 4 × 27 = 108 characters (the last group padded with one '='), plus the
	// terminator that EVP_EncodeBlock writes.
	char out[4 * ((TICKET_FILE_KEY_SIZE + 2) / 3) + 1];
	EVP_EncodeBlock((unsigned char *)out, raw, TICKET_FILE_KEY_SIZE);
	return out;
}

TEST(ticket_key_file, files)
{
	std::string k1 = key_text(1), k2 = key_text(100);
	struct {
		std::string text;
		// Any refusal gives an empty key list, even when earlier lines were valid, as in the
		// duplicate-name case.
		size_t keys; // 0: refused with CAUSE
		const char *cause;
	} cases[] = {
	    {k1 + "\n", 1, ""},
	    {k1, 1, ""}, // no final newline
	    {"# keys\n\n  " + k1 + " \r\n\t" + k2 + "\n", 2, ""},
	    {"", 0, "no key found"},
	    {"# only a comment\n\n", 0, "no key found"},
	    {k1 + "\n" + k1 + "\n", 0,
	        "line 2: the key name (its first 16 bytes) is used by an earlier key"},
	    {k1.substr(0, k1.size() - 4) + "\n", 0, "line 1: not an 80-byte key in base64"},
	    {k1 + "AAAA\n", 0, "line 1: not an 80-byte key in base64"},
	    {k1.substr(0, 60) + "\n" + k1.substr(60) + "\n", 0,
	        "line 1: not an 80-byte key in base64"}, // a key wrapped over two lines
	    {"\n" + k1.substr(0, 10) + "*" + k1.substr(11) + "\n", 0,
	        "line 2: not an 80-byte key in base64"},
	    {k1.substr(0, k1.size() - 1) + "A\n", 0,
	        "line 1: not an 80-byte key in base64"}, // 81 bytes
	    {k1 + " " + k2 + "\n", 0, "line 1: not an 80-byte key in base64"},
	    {"=" + k1.substr(1) + "\n", 0, "line 1: not an 80-byte key in base64"},
	};
	for (const auto &c : cases) {
		std::vector<secret_bytes> keys;
		std::string cause;
		bool ok = ticket_key_file_parse(c.text, &keys, &cause);
		// Success and a nonempty result must agree, and the cause stays empty on success.
		EXPECT_EQ(ok, c.keys != 0) << c.text;
		EXPECT_EQ(keys.size(), c.keys) << c.text;
		EXPECT_EQ(cause, c.cause) << c.text;
	}
}

// The bytes come out in the file's order, each key whole.
TEST(ticket_key_file, bytes)
{
	std::vector<secret_bytes> keys;
	std::string cause;
	// Starting at 7 and 200, the second key's bytes wrap past 255; the unsigned char casts on both
	// sides make the comparison wrap the same way.
	ASSERT_TRUE(ticket_key_file_parse(key_text(7) + "\n" + key_text(200) + "\n", &keys, &cause));
	ASSERT_EQ(keys.size(), 2u);
	for (int i = 0; i < TICKET_FILE_KEY_SIZE; i++) {
		EXPECT_EQ(keys[0][i], (unsigned char)(7 + i));
		EXPECT_EQ(keys[1][i], (unsigned char)(200 + i));
	}
}
