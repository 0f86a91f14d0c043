// The web download server: one process for the whole system, serving the
// tickets the door writes into the spool, and nothing else.
//
// URLs: /t/ID (the ticket's page), /t/ID/N/NAME (its file N, named NAME),
// /t/ID/all/TAGLIST.ZIP (all its files as one stored ZIP, while that fits)
// and /healthz. Anything else, and any ID that is unknown, malformed or
// expired, is one 404 with no hint of which. GET and HEAD only. No path
// from a URL is ever opened: an ID that has the form of one names its
// ticket in the spool, and the ticket names the files.
//
// Every file is opened as the browser would reach it (the drives and
// hidden names of the settings file, no link leaving a drive) and sent
// only while it is the file the ticket checked; otherwise 410. Ranges
// (206, 416) let browsers and curl resume a file. Each file of a ticket
// may be sent downloads_per_ticket times over, counted in bytes, so
// resumed and repeated fetches count what they take.
//
// One thread, an epoll loop around libmicrohttpd. Bounded at every step:
// connections at once and from one address, the memory of each (a header
// larger than header_bytes is refused), the time a client has to send its
// request header, and the idle time of a connection. A connection that
// has not sent its request in time is shut down by the loop itself, so a
// thousand silent ones cost their sockets and nothing more, and honest
// clients are served beside them.
#pragma once

#include "platform/web/web_options.h"

// Serves until SIGTERM or SIGINT; the exit status (1 when it cannot start,
// with the reason on standard error).
int serve_downloads(const WebOptions& options);
