// A counted reference to a command list, held by value. Copying adds a
// reference, destruction drops one; the list frees itself at zero.
#ifndef VORN_COMMANDS_CMD_LIST_HANDLE_H
#define VORN_COMMANDS_CMD_LIST_HANDLE_H

struct cmd_list;

void cmd_list_addref(cmd_list *list);
void cmd_list_unref(cmd_list *list);

struct cmd_list_handle {
	cmd_list *list = nullptr;

	cmd_list_handle() = default;
	explicit cmd_list_handle(cmd_list *adopt) : list(adopt) {}
	cmd_list_handle(const cmd_list_handle &o) : list(o.list)
	{
		if (list)
			cmd_list_addref(list);
	}
	cmd_list_handle(cmd_list_handle &&o) noexcept : list(o.list) { o.list = nullptr; }
	cmd_list_handle &
	operator=(const cmd_list_handle &o)
	{
		if (o.list)
			cmd_list_addref(o.list);
		reset(o.list);
		return *this;
	}
	cmd_list_handle &
	operator=(cmd_list_handle &&o) noexcept
	{
		if (this != &o) {
			reset(o.list);
			o.list = nullptr;
		}
		return *this;
	}
	~cmd_list_handle() { reset(nullptr); }

	// Drops the held reference and adopts another (already counted) one.
	void
	reset(cmd_list *adopt)
	{
		cmd_list *old = list;
		list = adopt;
		if (old)
			cmd_list_unref(old);
	}
	cmd_list *
	release()
	{
		cmd_list *l = list;
		list = nullptr;
		return l;
	}
};

#endif
