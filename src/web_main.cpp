// varok-web: options -> the download server -> exit status.
#include <csignal>
#include <cstdio>

#include "platform/web/web_options.h"
#include "platform/web/web_server.h"

int main(int argc, char** argv)
{
    WebOptions options;
    switch (parse_web_options(argc, argv, options)) {
    case WebParse::exit_ok: return 0;
    case WebParse::exit_usage: return 2;
    case WebParse::run: break;
    }
    return serve_downloads(options);
}
