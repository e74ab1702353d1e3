/*
 * Loads and checks session ticket keys. ticket_key_file_read reads the whole file, at most 64 KiB,
 * into a buffer that is wiped when freed. It then hands the text to ticket_key_file_parse. The
 * parser trims each line, skips blank and "#" lines, and decodes the rest with decode_line. It
 * rejects a key whose first 16 bytes repeat an earlier key's. *keys is replaced only when at least
 * one key is found and no line fails.
 */
#include "core/ticket_key_file.h"

#include "core/conf_names.h"
#include "core/log.h"

#include <openssl/evp.h>

#include <unistd.h>

#include <cstring>

// A line of the file: base64 of exactly 80 bytes (108 characters, the last
// one "=").
static bool decode_line(std::string_view line, secret_bytes *out)
{
	// With TICKET_FILE_KEY_SIZE 80 the bound is 4 * 27 = 108 characters.
	if (line.size() % 4 != 0 || line.size() > 4 * ((TICKET_FILE_KEY_SIZE + 2) / 3))
		return false;
	for (size_t i = 0; i < line.size(); i++) {
		unsigned char c = (unsigned char)line[i];
		// "=" is allowed only in the last two places, and in the next-to-last only when another
		// "=" follows.
		bool pad = c == '=' && i + 2 >= line.size() &&
			   (i + 1 == line.size() || line[i + 1] == '=');
		bool alpha =
		    (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
		if (!alpha && c != '+' && c != '/' && !pad)
			return false;
	}
	// 108 characters decode to 81 bytes, because EVP_DecodeBlock turns padding into zero bytes;
	// the extra byte gives room.
	secret_bytes bytes(line.size() / 4 * 3 + 1);
	int n = EVP_DecodeBlock(bytes.data(), (const unsigned char *)line.data(), (int)line.size());
	if (n < 0)
		return false;
	size_t pad = 0;
	// Example: a 108-character line ending in one "=" decodes to 81 bytes, and 81 - 1 = 80 is
	// accepted. Shorter lines fail the check below.
	while (pad < 2 && pad < line.size() && line[line.size() - 1 - pad] == '=')
		pad++;
	if ((size_t)n < pad || (size_t)n - pad != TICKET_FILE_KEY_SIZE)
		return false;
	bytes.resize(TICKET_FILE_KEY_SIZE);
	*out = std::move(bytes);
	return true;
}

bool ticket_key_file_parse(
    std::string_view text, std::vector<secret_bytes> *keys, std::string *cause)
{
	std::vector<secret_bytes> found;
	int line_no = 0;
	while (!text.empty()) {
		line_no++;
		size_t end = text.find('\n');
		std::string_view line = text.substr(0, end);
		// A last line without a newline is taken whole.
		text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
		while (!line.empty() && strchr(" \t\r", line.back()))
			line.remove_suffix(1);
		while (!line.empty() && strchr(" \t", line.front()))
			line.remove_prefix(1);
		if (line.empty() || line[0] == '#')
			continue;
		secret_bytes key;
		if (!decode_line(line, &key)) {
			*cause =
			    "line " + std::to_string(line_no) + ": not an 80-byte key in base64";
			return false;
		}
		// Compares the first 16 bytes of each key, which name the key.
		for (const secret_bytes &k : found)
			if (memcmp(k.data(), key.data(), 16) == 0) {
				*cause =
				    "line " + std::to_string(line_no) +
				    ": the key name (its first 16 bytes) is used by an earlier key";
				return false;
			}
		found.push_back(std::move(key));
	}
	if (found.empty()) {
		*cause = "no key found";
		return false;
	}
	*keys = std::move(found);
	return true;
}

bool ticket_key_file_read(const char *path, std::vector<secret_bytes> *keys)
{
	int fd = conf_secret_file_open(path);
	if (fd < 0)
		return false;
	// A key file is a few lines; anything much larger is not one.
	secret_bytes data;
	data.reserve(65536);
	unsigned char chunk[4096];
	ssize_t n;
	while ((n = read(fd, chunk, sizeof chunk)) > 0) {
		// A file of exactly 65536 bytes is accepted; one byte more stops the read.
		if (data.size() + (size_t)n > 65536) {
			// -2 marks the size failure apart from read's -1, which carries errno.
			n = -2;
			break;
		}
		data.insert(data.end(), chunk, chunk + n);
	}
	// The stack chunk held key text and no allocator wipes it.
	OPENSSL_cleanse(chunk, sizeof chunk);
	close(fd);
	if (n == -2) {
		log_message(LOG_ERR, "ticketKeyFile %s: larger than 64 KiB", path);
		return false;
	}
	// n is 0 after a clean end of file.
	if (n < 0) {
		log_errno(path);
		return false;
	}
	std::string cause;
	if (!ticket_key_file_parse(
		std::string_view((const char *)data.data(), data.size()), keys, &cause)) {
		log_message(LOG_ERR, "ticketKeyFile %s: %s", path, cause.c_str());
		return false;
	}
	log_message(
	    LOG_INFO, "ticketKeyFile %s: %ld session ticket key(s) read", path, (long)keys->size());
	return true;
}
