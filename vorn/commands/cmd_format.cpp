// The commands layer's side of formats: a new context takes the variables of
// the item that asked for it, verbose expansions print their steps to that
// item's output, and %if conditions of the command language expand here.
#include "commands/cmd_format.h"

#include <string>
#include <utility>
#include <vector>

#include "commands/cmd_parse.h"
#include "commands/cmd_queue.h"
#include "format/format.h"

static void
merge_item(format_context *ft, queue_item *item)
{
	if (item->state == nullptr)
		return;
	std::vector<std::pair<std::string, std::string>> vars;
	queue_item_add_variables(item, &vars);
	for (const auto &[name, value] : vars)
		format_set_text(ft, name, "%s", value.c_str());
}

static void
print_item(queue_item *item, const char *line)
{
	cmdq_print_text(item, line);
}

static const format_queue_ops queue_item_ops = {
	.merge = merge_item,
	.print = print_item,
};

bool
format_parse_condition(
    const parse_request *pr, const std::string &text, std::string *out, std::string *)
{
	const find_state *fs = pr->target;
	format_context_ptr ft;
	if (fs != nullptr)
		ft = format_context_for(pr->item, pr->c, fs->s, fs->wl, fs->wp);
	else
		ft = format_context_for(pr->item, pr->c, nullptr, nullptr, nullptr);
	*out = format_expand_text(ft.get(), text);
	return true;
}

static bool
expand_for_item(
    queue_item *item, const find_state *target, const std::string &text, std::string *out)
{
	client *c = item != nullptr ? queue_item_client(item) : nullptr;
	if (target != nullptr)
		*out = format_expand_for(text, item, c, target->s, target->wl, target->wp);
	else
		*out = format_expand_for(text, item, c, nullptr, nullptr, nullptr);
	return true;
}

void
format_install_queue_ops()
{
	format_set_queue_ops(&queue_item_ops);
}

void
format_install_services()
{
	cmdq_set_expander(expand_for_item);
}
