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

uint32_t
model_take_id(uint32_t *counter, bool (*in_use)(uint32_t id))
{
	// Some id is free: the records of one kind are fewer than 2^32 - 1.
	for (;;) {
		uint32_t id = (*counter)++;
		if (id != MODEL_ID_NONE && !in_use(id))
			return id;
	}
}
