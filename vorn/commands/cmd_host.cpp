// The table of what the commands need from the server process, and the one
// used until the server installs its own.
#include "commands/cmd_host.h"

#include <cerrno>

// The request stubs below ignore their arguments and return at once, leaving every client as it
// was.
static void
none_switch_session(client *, session *)
{}
static void
none_client(client *)
{}
static void
none_detach(client *, bool)
{}
static void
none_client_text(client *, const char *)
{}

// Every terminal is refused, so callers take their -1 path with this cause.
static int
none_open_terminal(client *, std::string *cause)
{
	*cause = "no terminal";
	return -1;
}

static void
none_print_text(client *, int, std::string)
{}
static void
none_attached_changed()
{}

// done runs before this returns, with ENOSYS and empty data; the data callback and the limit are
// never used.
static void
none_stream_read(
    client *, const std::string &, stream_read_done_fn done, void *arg, stream_read_data_fn, size_t)
{
	std::string data;
	done(ENOSYS, data, arg);
}

static void
none_stream_write(
    client *, const std::string &, int, std::string, stream_write_done_fn done, void *arg)
{
	done(ENOSYS, arg);
}

// No stream is ever started here, so none can have ended because its client went away.
static bool
none_stream_client_gone(const client *)
{
	return false;
}

static exec_result
none_control_refresh(queue_item *, client *, const args *)
{
	return EXEC_DONE;
}

static bool
none_server_upgrade(queue_item *, const char *, std::string *cause)
{
	*cause = "no server to upgrade";
	return false;
}

static const cmd_host_ops no_host = {
	.switch_session = none_switch_session,
	.client_ready = none_client,
	.detach = none_detach,
	.suspend = none_client,
	.exec = none_client_text,
	.apply_flags = none_client_text,
	.open_terminal = none_open_terminal,
	.switch_key_table = none_client_text,
	.print_text = none_print_text,
	.attached_changed = none_attached_changed,
	.stream_read = none_stream_read,
	.stream_write = none_stream_write,
	.stream_client_gone = none_stream_client_gone,
	.control_refresh = none_control_refresh,
	.server_upgrade = none_server_upgrade,
};
// Starts at the table that does nothing, so cmd_host() never returns null, before or after any
// install.
static const cmd_host_ops *host = &no_host;

void
cmd_host_install(const cmd_host_ops *ops)
{
	// Installing null puts the table that does nothing back in place.
	host = ops != nullptr ? ops : &no_host;
}

const cmd_host_ops *
cmd_host()
{
	return host;
}
