/*
 * Provides name tables and small parsers for configuration values. It does case-insensitive
 * lookups of TLS options, OCSP flags, syslog facilities, levels and protocol versions, and also
 * holds a bounded decimal parser, a hexadecimal key decoder and a reader of identity:key
 * pre-shared key files. conf_name_find maps a keyword's value to its number, and conf_name_of maps
 * a number back to a name for messages; both use a linear scan. conf_psk_secrets_read builds on
 * conf_secret_file_open and conf_hex_decode, and accepts a file only when every line parses and at
 * least one key is found.
 */
#include "core/conf_names.h"

#include "core/conf.h"
#include "core/file_broker.h"
#include "core/log.h"

#include <openssl/ocsp.h>
#include <openssl/ssl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

// Names that map to 0 are still accepted as keywords but set or clear no option bits.
static const conf_name_value tls_options[] = {
	{"ALL", 0x80000850},
	{"ALLOW_CLIENT_RENEGOTIATION", SSL_OP_ALLOW_CLIENT_RENEGOTIATION},
	{"ALLOW_NO_DHE_KEX", SSL_OP_ALLOW_NO_DHE_KEX},
	{"ALLOW_UNSAFE_LEGACY_RENEGOTIATION", SSL_OP_ALLOW_UNSAFE_LEGACY_RENEGOTIATION},
	{"CIPHER_SERVER_PREFERENCE", SSL_OP_CIPHER_SERVER_PREFERENCE},
	{"CISCO_ANYCONNECT", SSL_OP_CISCO_ANYCONNECT},
	{"CLEANSE_PLAINTEXT", SSL_OP_CLEANSE_PLAINTEXT},
	{"COOKIE_EXCHANGE", SSL_OP_COOKIE_EXCHANGE},
	{"CRYPTOPRO_TLSEXT_BUG", SSL_OP_CRYPTOPRO_TLSEXT_BUG},
	{"DISABLE_TLSEXT_CA_NAMES", SSL_OP_DISABLE_TLSEXT_CA_NAMES},
	{"DONT_INSERT_EMPTY_FRAGMENTS", SSL_OP_DONT_INSERT_EMPTY_FRAGMENTS},
	{"ENABLE_KTLS", SSL_OP_ENABLE_KTLS},
	{"ENABLE_MIDDLEBOX_COMPAT", SSL_OP_ENABLE_MIDDLEBOX_COMPAT},
	{"EPHEMERAL_RSA", 0},
	{"IGNORE_UNEXPECTED_EOF", SSL_OP_IGNORE_UNEXPECTED_EOF},
	{"LEGACY_SERVER_CONNECT", SSL_OP_LEGACY_SERVER_CONNECT},
	{"MICROSOFT_BIG_SSLV3_BUFFER", 0},
	{"MICROSOFT_SESS_ID_BUG", 0},
	{"MSIE_SSLV2_RSA_PADDING", 0},
	{"NETSCAPE_CA_DN_BUG", 0},
	{"NETSCAPE_CHALLENGE_BUG", 0},
	{"NETSCAPE_DEMO_CIPHER_CHANGE_BUG", 0},
	{"NETSCAPE_REUSE_CIPHER_CHANGE_BUG", 0},
	{"NO_ANTI_REPLAY", SSL_OP_NO_ANTI_REPLAY},
	{"NO_COMPRESSION", SSL_OP_NO_COMPRESSION},
	{"NO_DTLS_MASK", SSL_OP_NO_DTLS_MASK},
	{"NO_DTLSv1", SSL_OP_NO_DTLSv1},
	{"NO_DTLSv1_2", SSL_OP_NO_DTLSv1_2},
	{"NO_ENCRYPT_THEN_MAC", SSL_OP_NO_ENCRYPT_THEN_MAC},
	{"NO_EXTENDED_MASTER_SECRET", SSL_OP_NO_EXTENDED_MASTER_SECRET},
	{"NO_QUERY_MTU", SSL_OP_NO_QUERY_MTU},
	{"NO_RENEGOTIATION", SSL_OP_NO_RENEGOTIATION},
	{"NO_SESSION_RESUMPTION_ON_RENEGOTIATION", SSL_OP_NO_SESSION_RESUMPTION_ON_RENEGOTIATION},
	{"NO_SSL_MASK", SSL_OP_NO_SSL_MASK},
	{"NO_SSLv2", 0},
	{"NO_SSLv3", SSL_OP_NO_SSLv3},
	{"NO_TICKET", SSL_OP_NO_TICKET},
	{"NO_TLSv1", SSL_OP_NO_TLSv1},
	{"NO_TLSv1_1", SSL_OP_NO_TLSv1_1},
	{"NO_TLSv1_2", SSL_OP_NO_TLSv1_2},
	{"NO_TLSv1_3", SSL_OP_NO_TLSv1_3},
	{"PKCS1_CHECK_1", 0},
	{"PKCS1_CHECK_2", 0},
	{"PRIORITIZE_CHACHA", SSL_OP_PRIORITIZE_CHACHA},
	{"SAFARI_ECDHE_ECDSA_BUG", SSL_OP_SAFARI_ECDHE_ECDSA_BUG},
	{"SINGLE_DH_USE", 0},
	{"SINGLE_ECDH_USE", 0},
	{"SSLEAY_080_CLIENT_DH_BUG", 0},
	{"SSLREF2_REUSE_CERT_TYPE_BUG", 0},
	{"TLS_BLOCK_PADDING_BUG", 0},
	{"TLS_D5_BUG", 0},
	{"TLSEXT_PADDING", SSL_OP_TLSEXT_PADDING},
	{"TLS_ROLLBACK_BUG", SSL_OP_TLS_ROLLBACK_BUG},
};
// Fails the build whenever an entry is added or removed without updating the count.
static_assert(std::size(tls_options) == 53);

static const conf_name_value ocsp_flags[] = {
	{"NOCERTS", OCSP_NOCERTS},
	{"NOINTERN", OCSP_NOINTERN},
	{"NOSIGS", OCSP_NOSIGS},
	{"NOCHAIN", OCSP_NOCHAIN},
	{"NOVERIFY", OCSP_NOVERIFY},
	{"NOEXPLICIT", OCSP_NOEXPLICIT},
	{"NOCASIGN", OCSP_NOCASIGN},
	{"NODELEGATED", OCSP_NODELEGATED},
	{"NOCHECKS", OCSP_NOCHECKS},
	{"TRUSTOTHER", OCSP_TRUSTOTHER},
	{"RESPID_KEY", OCSP_RESPID_KEY},
	{"NOTIME", OCSP_NOTIME},
};

// Values are in syslog's encoded form; "daemon" gives 24, the default log_facility.
static const conf_name_value facilities[] = {
	{"auth", 32},
	{"cron", 72},
	{"daemon", 24},
	{"kern", 0},
	{"lpr", 48},
	{"mail", 16},
	{"news", 56},
	{"syslog", 40},
	{"user", 8},
	{"uucp", 64},
	{"local0", 128},
	{"local1", 136},
	{"local2", 144},
	{"local3", 152},
	{"local4", 160},
	{"local5", 168},
	{"local6", 176},
	{"local7", 184},
	{"authpriv", 80},
	{"ftp", 88},
};

// Syslog severities; the default section log_level of 5 is "notice".
static const conf_name_value levels[] = {
	{"emerg", 0},
	{"alert", 1},
	{"crit", 2},
	{"err", 3},
	{"warning", 4},
	{"notice", 5},
	{"info", 6},
	{"debug", 7},
};

// Protocol version numbers. "all" gives 0, which OpenSSL's minimum and maximum protocol version
// setters treat as no bound.
static const conf_name_value versions[] = {
	{"all", 0},
	{"SSLv3", 0x300},
	{"TLSv1", 0x301},
	{"TLSv1.1", 0x302},
	{"TLSv1.2", 0x303},
	{"TLSv1.3", 0x304},
};

std::span<const conf_name_value> conf_tls_option_names()
{
	return tls_options;
}

std::span<const conf_name_value> conf_ocsp_flag_names()
{
	return ocsp_flags;
}

std::span<const conf_name_value> conf_facility_names()
{
	return facilities;
}

std::span<const conf_name_value> conf_level_names()
{
	return levels;
}

std::span<const conf_name_value> conf_version_names()
{
	return versions;
}

bool conf_iequal(std::string_view a, std::string_view b)
{
	// Strings of different lengths never match. Bytes are cast to unsigned char so tolower gets a
	// defined argument for bytes above 127.
	if (a.size() != b.size())
		return false;
	for (size_t i = 0; i < a.size(); i++) {
		unsigned char x = (unsigned char)a[i], y = (unsigned char)b[i];
		if (tolower(x) != tolower(y))
			return false;
	}
	return true;
}

bool conf_name_find(std::span<const conf_name_value> table, std::string_view name,
    uint64_t *value)
{
	// The first entry whose name matches case-insensitively wins; *VALUE is left untouched when
	// none does.
	for (const conf_name_value &e : table) {
		if (conf_iequal(name, e.name)) {
			*value = e.value;
			return true;
		}
	}
	return false;
}

const char *conf_name_of(std::span<const conf_name_value> table, uint64_t value)
{
	// Matches the value exactly. Where several names share a value, such as the TLS options mapped
	// to 0, the earliest one is returned.
	for (const conf_name_value &e : table)
		if (e.value == value)
			return e.name;
	return nullptr;
}

bool conf_number(std::string_view text, long long min, long long max, long long *out)
{
	size_t i = 0;
	bool negative = false;
	// Accepts at most one leading sign; a text that is empty or holds only a sign is rejected
	// below.
	if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
		negative = text[i] == '-';
		i++;
	}
	if (i == text.size())
		return false;
	unsigned long long v = 0;
	for (; i < text.size(); i++) {
		char c = text[i];
		if (c < '0' || c > '9')
			return false;
		// The check comes before the multiplication, so V never exceeds about 2^62 and neither the
		// product nor the negation below can overflow.
		if (v > (1ull << 62) / 10)
			return false; // far out of any range we accept
		v = v * 10 + (unsigned)(c - '0');
	}
	long long n = negative ? -(long long)v : (long long)v;
	// For example, "-5" with MIN 0 parses to -5 and fails this check, leaving *OUT unchanged.
	if (n < min || n > max)
		return false;
	*out = n;
	return true;
}

static int hex_digit(char c)
{
	if (c >= '0' && c <= '9')
		return c - '0';
	if (c >= 'a' && c <= 'f')
		return c - 'a' + 10;
	if (c >= 'A' && c <= 'F')
		return c - 'A' + 10;
	return -1;
}

bool conf_hex_decode(std::string_view text, secret_bytes *out)
{
	secret_bytes bytes;
	size_t i = 0;
	// Digits come in pairs, with at most one colon between pairs, so "0a:FF" gives the bytes 0x0a
	// 0xff. An odd digit count, "0a::ff", a trailing colon or empty text all fail with *OUT
	// unchanged.
	while (i < text.size()) {
		if (i + 1 >= text.size())
			return false;
		int hi = hex_digit(text[i]), lo = hex_digit(text[i + 1]);
		if (hi < 0 || lo < 0)
			return false;
		bytes.push_back((unsigned char)(hi << 4 | lo));
		i += 2;
		if (i < text.size() && text[i] == ':') {
			i++;
			if (i == text.size())
				return false;
		}
	}
	if (bytes.empty())
		return false;
	*out = std::move(bytes);
	return true;
}

int conf_secret_file_open(const char *path)
{
	int fd = file_open_read(path);
	struct stat st;
	if (fd < 0 || fstat(fd, &st) < 0) {
		log_errno(path);
		if (fd >= 0)
			close(fd);
		return -1;
	}
	// Any permission bit for others only triggers a warning; the descriptor is still returned, and
	// the caller owns it.
	if (st.st_mode & S_IRWXO)
		log_message(LOG_WARNING, "Insecure file permissions on %s", path);
	return fd;
}

bool conf_psk_secrets_read(const char *path, std::vector<PSK_ENTRY> *keys)
{
	int fd = conf_secret_file_open(path);
	if (fd < 0)
		return false;
	FILE *f = fdopen(fd, "r");
	if (!f) {
		log_message(LOG_ERR, "Cannot open PSKsecrets file");
		log_errno(path);
		close(fd);
		return false;
	}
	std::vector<PSK_ENTRY> found;
	char buf[16384]; // the lines hold the keys: wiped below
	int line_no = 0;
	bool ok = true;
	// The first bad line sets OK to false, which ends the loop; entries already parsed are dropped
	// along with FOUND.
	while (ok && fgets(buf, sizeof buf, f)) {
		line_no++;
		// The rest of an over-long line is read as the next line.
		std::string_view line(buf);
		// Trailing line ends and blanks are trimmed and leading blanks are skipped; lines left
		// empty are ignored.
		while (!line.empty() && (line.back() == '\n' || line.back() == '\r' ||
		                            line.back() == ' ' || line.back() == '\t'))
			line.remove_suffix(1);
		size_t start = line.find_first_not_of(" \t");
		if (start == std::string_view::npos)
			continue;
		line.remove_prefix(start);
		// The first colon ends the identity, so a key may itself contain colons. A colon at index
		// 255 still passes, which gives an identity of 255 characters.
		size_t colon = line.find(':');
		if (colon == std::string_view::npos) {
			log_message(LOG_ERR, "PSKsecrets line %d: Not in identity:key format", line_no);
			ok = false;
		} else if (colon > 255) {
			log_message(LOG_ERR, "PSKsecrets line %d: Identity longer than %d characters",
			    line_no, 256);
			ok = false;
		} else {
			PSK_ENTRY e;
			e.identity = line.substr(0, colon);
			std::string_view key = line.substr(colon + 1);
			// A key is read as hex when it decodes as hex, and otherwise as its raw characters.
			// For example, "abc" fails hex, becomes 3 ASCII bytes and is then rejected as too
			// short.
			bool hex = conf_hex_decode(key, &e.key.bytes);
			if (!hex)
				e.key.bytes.assign(key.begin(), key.end());
			// The limits apply after decoding, so 32 hex digits make a 16-byte key.
			if (e.key.bytes.size() < 16) {
				log_message(LOG_ERR, "PSKsecrets line %d: Key shorter than 16 bytes", line_no);
				ok = false;
			} else if (e.key.bytes.size() > 512) {
				log_message(LOG_ERR, "PSKsecrets line %d: Key longer than %d bytes", line_no,
				    512);
				ok = false;
			} else {
				log_message(LOG_INFO,
				    hex ? "PSKsecrets line %d: %ld-byte hexadecimal key configured for "
				          "identity \"%s\""
				        : "PSKsecrets line %d: %ld-byte ASCII key configured for identity "
				          "\"%s\"",
				    line_no, (long)e.key.bytes.size(), e.identity.c_str());
			}
			if (ok)
				found.push_back(std::move(e));
		}
	}
	// The line buffer held key text, so it is wiped whether or not parsing succeeded.
	OPENSSL_cleanse(buf, sizeof buf);
	fclose(f);
	// A file with no key lines, or only blank ones, fails too.
	if (ok && found.empty()) {
		log_message(LOG_ERR, "PSKsecrets: no keys found in %s", path);
		ok = false;
	}
	// On failure, *KEYS keeps its previous contents.
	if (!ok)
		return false;
	*keys = std::move(found);
	return true;
}
