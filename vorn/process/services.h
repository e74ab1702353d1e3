// Wires what the commands layer asks of the rest of the program (command
// aliases from the server options, the global environment) once the option
// sets and the environment exist.
#pragma once

void process_services_install();
// The operation tables through which lower layers call up: command lists of
// hooks, the built-in format variables, the command queue's format
// operations and pane output to the clients. Part of
// process_services_install; tests that use those paths call it alone.
void process_tables_install();
// In the server: command output to clients, and the object model's events.
void server_services_install();
// In the server: #(...) commands of formats run through the job layer
// (format_jobs.cpp).
void format_jobs_install();
