// The page a ticket's link opens: its files by their real names, each a
// link, with sizes and dates, and the whole set as one ZIP where there are
// two or more. Plain HTML in one table, readable in a text browser and on
// a phone; no script, no outside resource. Links are relative to the page,
// so the page works behind a reverse proxy under any prefix.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/downloads/ticket.h"

// The name the whole set goes by as one archive.
constexpr std::string_view ZIP_NAME = "TAGLIST.ZIP";
// The path segment of the archive in place of a file's number.
constexpr std::string_view ZIP_SEGMENT = "all";

// The last component of a file's name on the ticket: what a browser saves
// it as.
std::string leaf_name(std::string_view name);

// The page for ticket; zip_size is the archive's size, or 0 when none is
// offered.
std::string ticket_page(const Ticket& ticket, uint64_t zip_size);
