// Fuzzes the protocol steps with arbitrary peer bytes. The first byte picks
// the step (and, for the SMTP and IMAP server steps, whether the local
// client waits for the step to speak first); the next two give the length of the remote server's part; the
// rest is what the local client sends (for the dravik client: the
// credentials stored before it runs). Both peers close after their part,
// so every step ends by returning or by conn_abort; a crash, a hang or a
// sanitizer report is a finding. Peers speak TLS where the step expects it.
#include "core/conn_record.h"
#include "core/hooks.h"
#include "connections/protocol_steps.h"
#include "core/conf.h"

#include "../connections/protocol_fixture.cpp"

#include <cstddef>
#include <cstdint>
#include <iterator>

namespace {

void with_everything(SERVICE_OPTIONS *s)
{
	s->protocol_host = "127.0.0.1:1"; // nothing listens: the relay's bind fails fast
	s->protocol_username = "user";
	s->protocol_password = "pass";
	s->protocol_domain = "DOMAIN";
	// Proxy servers reach past the destination check into resolving.
	s->protocol_allow.texts = {"*:*"};
}
void with_ntlm(SERVICE_OPTIONS *s)
{
	with_everything(s);
	s->protocol_authentication = "ntlm";
}
void with_login(SERVICE_OPTIONS *s)
{
	with_everything(s);
	s->protocol_authentication = "LOGIN";
}

struct fuzz_step {
	task<void> (*step)(conn_record *);
	void (*setup)(SERVICE_OPTIONS *);
	bool server_tls, client_tls;
};

const fuzz_step steps[] = {
    {smtp_client_middle, with_everything, false, false},
    {smtp_client_late, with_everything, true, false},
    {smtp_client_late, with_login, true, false},
    {smtp_server_middle, with_everything, false, false},
    {pop3_client_middle, with_everything, false, false},
    {pop3_server_middle, with_everything, false, false},
    {imap_client_middle, with_everything, false, false},
    {imap_server_middle, with_everything, false, false},
    {nntp_client_middle, with_everything, false, false},
    {ldap_client_middle, with_everything, false, false},
    {pgsql_client_middle, with_everything, false, false},
    {pgsql_server_early, with_everything, false, false},
    {cifs_client_middle, with_everything, false, false},
    {cifs_server_early, with_everything, false, false},
    {connect_client_middle, with_everything, false, false},
    {connect_client_middle, with_ntlm, false, false},
    {connect_server_early, with_everything, false, false},
    {socks_server_middle, with_everything, false, true},
    {socks_client_late, with_everything, true, false},
    {dravik_server_middle, with_everything, false, true},
    {dravik_client_late, with_everything, true, false},
    {dravikctrl_client_early, with_everything, false, false},
};

int fake_destination(int, SOCKET_ADDRESS *out)
{
	memset(out, 0, sizeof *out);
	out->in.sin_family = AF_INET;
	out->in.sin_port = htons(80);
	out->in.sin_addr.s_addr = htonl(0xc000020a);
	return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static bool ready = [] {
		proto_test_setup();
		layer_hooks table = hooks();
		table.original_destination = fake_destination;
		hooks_install(table);
		return true;
	}();
	(void)ready;
	if (size < 3)
		return 0;
	const fuzz_step &f = steps[(data[0] & 0x7f) % std::size(steps)];
	size_t server_len = (size_t)data[1] << 8 | data[2];
	data += 3;
	size -= 3;
	if (server_len > size)
		server_len = size;
	peer_script server{std::string((const char *)data, server_len)};
	peer_script client{std::string((const char *)data + server_len, size - server_len)};
	server.tls = f.server_tls;
	client.tls = f.client_tls;
	// Only the steps that wait for the client to speak first can use a
	// client that waits for them; others would stall until the time-out.
	client.wait_first = (data[-3] & 0x80) &&
	                    (f.step == smtp_server_middle || f.step == imap_server_middle);
	SERVICE_OPTIONS section;
	section.timeout_busy = 2;
	section.timeout_connect = 2;
	f.setup(&section);
	conn_record c;
	c.opt = &section;
	if (f.step == dravik_client_late) {
		// The credentials come from the local side through the control step.
		peer_script none;
		proto_drive(&c, dravikctrl_client_early, none, client);
		client = peer_script();
	}
	proto_drive(&c, f.step, server, client);
	dravik_credentials_clear();
	return 0;
}
