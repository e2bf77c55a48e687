#pragma once
// The request bodies the service must receive, written out by hand, for a
// body built at 05/03/2014 14:07:09.045 local time.

#include <string>

namespace velamira::web::expected {

inline std::string ShotBody(const std::string& path, const std::string& bytes) {
  return "----------030514140709045\r\n"
         "Content-Disposition: form-data; name=\"lang\"\r\n"
         "\r\n"
         "es\r\n"
         "----------030514140709045\r\n"
         "Content-Disposition: form-data; name=\"a\"; filename=\"" +
         path +
         "\"\r\n"
         "Content-Type: multipart/form-data\r\n"
         "Content-Transfer-Encoding: binary\r\n"
         "\r\n" +
         bytes +
         "\r\n"
         "----------030514140709045--\r\n";
}

inline const std::string kVersionBody =
    "----------030514140709045\r\n"
    "Content-Disposition: form-data; name=\"lang\"\r\n"
    "\r\n"
    "es\r\n"
    "----------030514140709045\r\n"
    "Content-Disposition: form-data; name=\"version\"\r\n"
    "\r\n"
    "200\r\n"
    "----------030514140709045--\r\n";

}  // namespace velamira::web::expected
