// The record of the server's object model.
#include "model/server_model.h"

#include "model/client.h"
#include "model/layout.h"
#include "model/session.h"
#include "model/window.h"

server_model::server_model() = default;
server_model::~server_model() = default;

server_model &
model()
{
	static server_model the_model;
	return the_model;
}
