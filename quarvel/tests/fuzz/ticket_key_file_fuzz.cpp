// Fuzzes the reading of session ticket key files: any bytes give either a
// list of whole 80-byte keys with distinct names or a reason; the keys read
// are what the file's lines decode to.
#include "core/ticket_key_file.h"

#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	// A copy of exactly SIZE bytes: reading past it is caught.
	std::vector<char> text(data, data + size);
	text.shrink_to_fit();
	std::vector<secret_bytes> keys;
	std::string cause;
	bool ok = ticket_key_file_parse(std::string_view(text.data(), text.size()), &keys, &cause);
	if (ok != cause.empty() || (ok && keys.empty()) || (!ok && !keys.empty()))
		abort();
	for (size_t i = 0; i < keys.size(); i++) {
		if (keys[i].size() != TICKET_FILE_KEY_SIZE)
			abort();
		for (size_t j = 0; j < i; j++)
			if (memcmp(keys[i].data(), keys[j].data(), 16) == 0)
				abort();
	}
	// Written out again, the keys read back the same.
	if (ok) {
		std::string again;
		for (const secret_bytes &k : keys) {
			char line[4 * ((TICKET_FILE_KEY_SIZE + 2) / 3) + 1];
			EVP_EncodeBlock((unsigned char *)line, k.data(), (int)k.size());
			again += line;
			again += '\n';
		}
		std::vector<secret_bytes> back;
		if (!ticket_key_file_parse(again, &back, &cause) || back != keys)
			abort();
	}
	return 0;
}
