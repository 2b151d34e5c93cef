#pragma once
// The media module as the application holds it: the media feature holder's
// operations carried out by the media library. The set-up hands one to the
// application state (Features::media); operations it does not override keep
// the holder's defaults.
#include <string>

#include "sorvane/app/messenger/feature_media.h"

namespace sorvane {

class MediaModule : public MediaFeature {
 public:
  // forget_media (media_files.h) of the fid in the application's data folder.
  void forget(Messenger& m, std::string fid) override;
};

}  // namespace sorvane
