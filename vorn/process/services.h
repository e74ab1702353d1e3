// Wires what the commands layer asks of the rest of the program (command
// aliases from the server options, the global environment) once the option
// sets and the environment exist.
#pragma once

void process_services_install();
// The operation tables through which lower layers call up: those of the
// commands layer and below (commands_tables_install), then the server's
// part of the object-model operations and of the commands, the choose
// modes' host and the built-in format variables. Part of
// process_services_install; tests of the process layer call it alone, tests
// of lower layers install their own layer's tables.
void process_tables_install();
// In the server: command output to clients, and the object model's events.
void server_services_install();
// In the server: #(...) commands of formats run through the job layer
// (format_jobs.cpp).
void format_jobs_install();
