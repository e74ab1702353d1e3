#include "core/conf.h"

#include <atomic>

conf_set conf_new;
conf_set conf_deployed;
conf_check_fn conf_check_section;

SERVICE_OPTIONS *conf_section_create(const SERVICE_OPTIONS *defaults, const char *name)
{
	SERVICE_OPTIONS *s = defaults ? new SERVICE_OPTIONS(*defaults) : new SERVICE_OPTIONS;
	s->next = nullptr;
	s->ctx = nullptr;
	if (name)
		s->servname = name;
	s->refcount = 1;
	s->ocsp_response_lock = std::make_shared<std::mutex>();
	s->ocsp_response.clear();
	s->servername_list.clear();
	s->psk_selected = nullptr;
	s->psk_sorted.clear();
	// Address lists start from the target names only; they are resolved
	// when the section is checked.
	for (ADDRESS_LIST *l : {&s->local_addr, &s->connect_addr, &s->redirect_addr}) {
		l->parent = l;
		l->addr.clear();
		l->start = 0;
	}
	s->local_fd.clear();
	s->connect_session.clear();
	s->session = nullptr;
	s->seq = 0;
	s->section_number = 0;
	return s;
}

static void secret_wipe(SECRET_KEY *k)
{
	volatile unsigned char *p = k->bytes.data();
	for (size_t i = 0; i < k->bytes.size(); i++)
		p[i] = 0;
	k->bytes.clear();
}

// Frees a section that no one references any more.
static void section_free(SERVICE_OPTIONS *s)
{
	secret_wipe(&s->ticket_key);
	secret_wipe(&s->ticket_mac);
	for (PSK_ENTRY &e : s->psk_keys)
		secret_wipe(&e.key);
	for (char &c : s->protocol_password)
		c = 0;
	delete s;
}

void conf_set_clear(conf_set *set)
{
	SERVICE_OPTIONS *s = set->defaults;
	while (s) {
		SERVICE_OPTIONS *next = s->next;
		if (std::atomic_ref<int>(s->refcount).fetch_sub(1) == 1)
			section_free(s);
		s = next;
	}
	set->defaults = nullptr;
	set->options = DAEMON_OPTIONS();
	set->section_count = 0;
}
