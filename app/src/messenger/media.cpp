#include "sorvane/app/messenger/media.h"

#include <boost/asio/post.hpp>

namespace sorvane {

void media_scheme_handler(AppHandle& app, SchemeRequest request, SchemeResponder responder) {
  boost::asio::post(app.blocking_pool(), [request = std::move(request), responder = std::move(responder)] {
    // Without application state every media request is answered 503 with an empty body.
    SchemeResponse r;
    r.status = 503;
    responder.respond(std::move(r));
  });
}

}  // namespace sorvane
