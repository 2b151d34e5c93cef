#include "sorvane/app/media/media_module.h"

#include "sorvane/app/media/media_files.h"
#include "sorvane/app/messenger/messenger.h"

namespace sorvane {

void MediaModule::forget(Messenger& m, std::string fid) { forget_media(m.media, m.dir, fid); }

}  // namespace sorvane
