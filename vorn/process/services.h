// Wires what the commands layer asks of the rest of the program (command
// aliases from the server options, the global environment) once the option
// sets and the environment exist.
#pragma once

void process_services_install();
