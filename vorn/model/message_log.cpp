// The server's message log.
#include "model/message_log.h"

#include <cstdarg>
#include <cstdlib>

#include "base/log.h"
#include "base/str_printf.h"
#include "model/options.h"

// Kept oldest first: new entries are pushed at the back and trimming pops from the front.
std::deque<server_message> server_messages;
uint32_t next_message_number;

void
record_server_message(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	server_message msg;
	msg.text = string_vprintf(fmt, ap);
	va_end(ap);
	log_line("message: %s", msg.text.c_str());
	msg.number = next_message_number++;
	clock_gettime(CLOCK_REALTIME, &msg.when);
	server_messages.push_back(std::move(msg));
	long long limit = options_number(global_server_options, "message-limit");
	// Keeps entries whose number plus the limit reaches next_message_number. With a limit of 100
	// and next 250, entries 150 to 249 stay.
	while (!server_messages.empty() &&
	    (long long)server_messages.front().number + limit < (long long)next_message_number)
		server_messages.pop_front();
}
