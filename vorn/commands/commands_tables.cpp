/*
 * Installs the operation tables the commands layer hands to lower layers, beginning with the
 * terminal layer's own install call and ending with the format layer's queue operations.
 */
#include "commands/commands_tables.h"

#include "commands/cmd.h"
#include "commands/cmd_copy_mode_exec.h"
#include "commands/cmd_customize_exec.h"
#include "commands/cmd_format.h"
#include "commands/cmd_prompt_exec.h"
#include "format/status.h"
#include "terminal/terminal_tables.h"

void
commands_tables_install()
{
	terminal_tables_install();
	cmd_option_lists_install();
	cmd_mode_args_install();
	cmd_customize_install();
	status_prompt_set_command_names(cmd_prompt_command_names);
	status_prompt_set_target_kind(cmd_prompt_target_kind);
	format_install_queue_ops();
}
