/*
 * Saves a graphic to a file through its own SaveToStream, and supplies the fallback assignment,
 * which rejects every source, null included.
 */
#include "platform/Graphic.h"

#include "platform/Errors.h"
#include "platform/Stream.h"

namespace velamira {

void TGraphic::SaveToFile(const std::string& path) {
  TFileStream file(path);
  SaveToStream(file);
  file.Close();
}

void TGraphic::Assign(TGraphic* source) { AssignError(source); }

void TGraphic::AssignError(const TGraphic* source) const {
  // A null source has no class to ask.
  const std::string from = source ? source->ClassName() : "nil";
  throw EConvertError("Cannot assign a " + from + " to a " + ClassName());
}

}  // namespace velamira
