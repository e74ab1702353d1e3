/*
 * Turns the crypto library's per-thread error queue into log lines. The loggers drain the queue,
 * while tls_error_reason only peeks at its oldest entry, so a caller wanting both must take the
 * reason first.
 */
#include "tls/tls_error.h"

#include "core/log.h"

#include <string>

#include <openssl/err.h>

// Logs the queue from the newest entry to the oldest: the oldest error
// carries the label, the others "error queue".
static void error_queue_log(const char *text)
{
	const char *file;
	int line;
	unsigned long err = ERR_get_error_all(&file, &line, nullptr, nullptr, nullptr);
	if (!err)
		return;
	char buf[256];
	ERR_error_string_n(err, buf, sizeof buf);
	std::string oldest = buf;
	const char *oldest_file = file;
	int oldest_line = line;
	// The recursion pops and logs every later entry before this one. With A (oldest), B and C
	// queued, the lines read C, then B, then A under TEXT.
	error_queue_log("error queue");
	log_message(LOG_ERR, "%s: %s:%d: %s", text, oldest_file ? oldest_file : "", oldest_line,
	    oldest.c_str());
}

void tls_error_log(const char *text)
{
	if (!ERR_peek_error()) {
		log_message(LOG_ERR, "%s: failed without a reason from the TLS library", text);
		return;
	}
	error_queue_log(text);
}

void tls_peer_error_log(const char *text)
{
	if (!ERR_peek_error()) {
		log_message(LOG_ERR, "%s: Peer suddenly disconnected", text);
		return;
	}
	error_queue_log(text);
}

std::string tls_error_reason()
{
	unsigned long err = ERR_peek_error();
	if (!err)
		return "";
	char buf[256];
	ERR_error_string_n(err, buf, sizeof buf);
	// "error:CODE:library::reason"
	std::string text = buf;
	// Keeps what follows the second colon, dropping "error" and the code; a text with fewer than
	// two colons is returned whole.
	size_t first = text.find(':');
	size_t second = first == std::string::npos ? first : text.find(':', first + 1);
	return second == std::string::npos ? text : text.substr(second + 1);
}

void tls_load_error_log(const std::string &label, const char *what, const std::string &file,
    const char *call)
{
	// Taken before tls_error_log, which empties the queue.
	std::string reason = tls_error_reason();
	tls_error_log(call);
	log_message(LOG_ERR, "%s: Cannot load %s %s: %s", label.c_str(), what,
	    file.c_str(), reason.empty() ? "no reason given" : reason.c_str());
}
