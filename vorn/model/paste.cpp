// Paste buffers, held in two orders: by name, and by creation order from
// the newest to the oldest.
#include "model/paste.h"

#define LIBBSD_NETBSD_VIS
#include <bsd/vis.h>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string_view>

#include "emulation/utf8_glyph.h"
#include "emulation/utf8_string.h"
#include "model/options.h"

// One buffer, owned by the store's order index.
struct buffer_entry {
	std::string data; // bytes; may hold zero bytes
	std::string name; // unique among buffers
	time_t created = 0;
	// Only automatic buffers are trimmed by buffers_add_automatic; renaming a buffer clears this
	// flag.
	bool automatic = false; // counted against buffer-limit
	// Taken from next_order, so each live buffer has a distinct order; it is the key in by_order.
	unsigned order = 0; // higher is newer
};

namespace {

// by_order owns the buffers and by_name holds plain pointers into them, so every insert, delete
// and rename must update both maps or by_name is left pointing at freed buffers.
struct paste_store {
	// std::less<> lets lookups use a string_view without building a std::string.
	std::map<std::string, buffer_entry *, std::less<>> by_name;
	// std::greater puts the highest (newest) order first, so begin() is the newest buffer.
	std::map<unsigned, std::unique_ptr<buffer_entry>, std::greater<unsigned>> by_order;
	unsigned next_order = 0;
	// Numbers the names of automatic buffers; separate from next_order and settable through
	// buffers_set_next_index.
	unsigned next_index = 0;
	// Kept in step with the automatic flags so the buffer-limit check needs no scan.
	unsigned automatic_count = 0;
};

} // namespace

static paste_store store;

static const unsigned sample_limit = 200;

const char *
buffer_entry_name(const buffer_entry *pb)
{
	return pb->name.c_str();
}

unsigned
buffer_entry_order(const buffer_entry *pb)
{
	return pb->order;
}

time_t
buffer_entry_created(const buffer_entry *pb)
{
	return pb->created;
}

const char *
buffer_entry_data(const buffer_entry *pb, size_t *size)
{
	if (size != nullptr)
		*size = pb->data.size();
	return pb->data.data();
}

bool
buffer_entry_automatic(const buffer_entry *pb)
{
	return pb->automatic;
}

buffer_entry *
buffers_walk(buffer_entry *pb)
{
	if (pb == nullptr) {
		if (store.by_order.empty())
			return nullptr;
		return store.by_order.begin()->second.get();
	}
	// With the descending comparator, upper_bound finds the first key below pb->order: with orders
	// 7, 5 and 2, walking from 5 gives 2.
	auto it = store.by_order.upper_bound(pb->order);
	if (it == store.by_order.end())
		return nullptr;
	return it->second.get();
}

buffer_entry *
buffers_newest(const char **name)
{
	buffer_entry *pb = buffers_walk(nullptr);
	if (pb != nullptr && name != nullptr)
		*name = pb->name.c_str();
	return pb;
}

buffer_entry *
buffers_by_name(const char *name)
{
	if (name == nullptr || *name == '\0')
		return nullptr;
	auto it = store.by_name.find(std::string_view(name));
	if (it == store.by_name.end())
		return nullptr;
	return it->second;
}

void
buffers_delete(buffer_entry *pb)
{
	// The name is erased first because erasing from by_order frees pb, after which pb->name cannot
	// be read.
	store.by_name.erase(pb->name);
	if (pb->automatic)
		store.automatic_count--;
	store.by_order.erase(pb->order);
}

// Stamps a new buffer and files it in both orders.
static void
insert(std::unique_ptr<buffer_entry> pb)
{
	pb->created = time(nullptr);
	pb->order = store.next_order++;
	if (pb->automatic)
		store.automatic_count++;
	// The pointer and the order are taken while pb still owns the buffer; the order is copied to a
	// local so the key does not read from pb once it is moved into the map.
	store.by_name[pb->name] = pb.get();
	unsigned order = pb->order;
	store.by_order.emplace(order, std::move(pb));
}

void
buffers_restore(std::string name, std::string data, time_t created, bool automatic)
{
	// Deleting the old buffer first matters: otherwise by_name would be overwritten and the old
	// buffer left in by_order with no name entry.
	if (auto old = buffers_by_name(name.c_str()); old != nullptr)
		buffers_delete(old);
	auto pb = std::make_unique<buffer_entry>();
	pb->data = std::move(data);
	pb->name = std::move(name);
	pb->automatic = automatic;
	insert(std::move(pb));
	// insert stamped the current time; the buffer just inserted is the newest, and its creation
	// time is set back to the carried value.
	store.by_name[buffers_newest(nullptr)->name]->created = created;
}

unsigned
buffers_next_index()
{
	return store.next_index;
}

void
buffers_set_next_index(unsigned index)
{
	store.next_index = index;
}

void
buffers_add_automatic(const char *prefix, std::string data)
{
	if (data.empty())
		return;

	// Oldest automatic buffers go until there is room for one more: with limit 50 and 50 automatic
	// buffers one is removed; with limit 0 every automatic buffer is removed and the new one still
	// added.
	unsigned limit = (unsigned)options_number(global_server_options, "buffer-limit");
	while (store.automatic_count != 0 && store.automatic_count >= limit) {
		buffer_entry *oldest = nullptr;
		// Walking by_order in reverse goes from oldest to newest.
		for (auto it = store.by_order.rbegin(); it != store.by_order.rend(); ++it) {
			if (it->second->automatic) {
				oldest = it->second.get();
				break;
			}
		}
		if (oldest == nullptr)
			break;
		buffers_delete(oldest);
	}

	if (prefix == nullptr)
		prefix = "buffer";
	std::string name;
	// Each try uses up an index: if buffer3 is a named buffer, the next automatic buffer is
	// buffer4 and next_index becomes 5.
	do {
		name = prefix + std::to_string(store.next_index++);
	} while (store.by_name.find(name) != store.by_name.end());

	auto pb = std::make_unique<buffer_entry>();
	pb->data = std::move(data);
	pb->name = std::move(name);
	pb->automatic = true;
	insert(std::move(pb));
}

bool
buffers_rename(const char *oldname, const char *newname, std::string *cause)
{
	if (oldname == nullptr || *oldname == '\0') {
		*cause = "no buffer";
		return false;
	}
	if (newname == nullptr || *newname == '\0') {
		*cause = "new name is empty";
		return false;
	}
	buffer_entry *pb = buffers_by_name(oldname);
	if (pb == nullptr) {
		*cause = std::string("no buffer ") + oldname;
		return false;
	}
	if (buffers_by_name(newname) != nullptr) {
		*cause = std::string("buffer ") + newname + " already exists";
		return false;
	}
	// Only the name index is rekeyed; the buffer keeps its order and creation time.
	store.by_name.erase(pb->name);
	pb->name = newname;
	store.by_name[pb->name] = pb;
	if (pb->automatic) {
		pb->automatic = false;
		store.automatic_count--;
	}
	return true;
}

bool
buffers_store(std::string data, const char *name, std::string *cause)
{
	// Empty data succeeds without making a buffer, named or not.
	if (data.empty())
		return true;
	if (name == nullptr) {
		buffers_add_automatic(nullptr, std::move(data));
		return true;
	}
	if (*name == '\0') {
		*cause = "empty buffer name";
		return false;
	}
	buffer_entry *old = buffers_by_name(name);
	if (old != nullptr)
		buffers_delete(old);
	auto pb = std::make_unique<buffer_entry>();
	pb->data = std::move(data);
	pb->name = name;
	insert(std::move(pb));
	return true;
}

void
buffers_replace_data(buffer_entry *pb, std::string data)
{
	// Name, order and creation time are kept.
	pb->data = std::move(data);
}

std::string
buffers_sample(const buffer_entry *pb)
{
	size_t size = pb->data.size();
	// At most 200 input bytes are escaped, but escaping can grow them (a control byte becomes a
	// four-character octal escape), so 100 control bytes give about 400 characters, cut to 200
	// with "..." added.
	std::string_view head(pb->data.data(), size > sample_limit ? sample_limit : size);
	std::string text = utf8_escape_alloc(head, VIS_OCTAL | VIS_CSTYLE | VIS_TAB | VIS_NL);
	if (size > sample_limit || text.size() > sample_limit) {
		text.resize(sample_limit);
		text += "...";
	}
	return text;
}

void
buffers_free_all()
{
	// by_name holds only pointers; clearing by_order frees the buffers.
	store.by_name.clear();
	store.by_order.clear();
	store.next_order = 0;
	store.next_index = 0;
	store.automatic_count = 0;
}
