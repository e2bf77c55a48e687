/*
 * Builds each page as one string, with no state kept between calls. SharePage and DeletePage take
 * the kind of the media to choose between a picture and a player, and both leave the player to
 * VideoElement. URLs are escaped once, in the page functions, and the helpers insert what they get
 * as it is. The style is written into every page, because the policy the service sends allows
 * inline styles and no style sheet from elsewhere.
 */
#include "Pages.h"

namespace velamira::service {

namespace {

// "height:auto" keeps the proportions when max-width shrinks a picture that has width and height
// attributes. As a class selector .thumb outranks the img,video rule, so the preview on the delete
// page stays within 480px.
const char kStyle[] =
    "<style>\n"
    "html,body{margin:0;background:#1e1f22;color:#e8e8e8;font-family:system-ui,sans-serif}\n"
    "main{min-height:100vh;display:flex;flex-direction:column;align-items:center;justify-content:center;"
    "gap:1rem;padding:1rem;box-sizing:border-box}\n"
    "img,video{max-width:100%;height:auto;box-shadow:0 2px 12px rgba(0,0,0,.5)}\n"
    "video{background:#000}\n"
    "a{color:#8ab4f8}\n"
    "form{margin:0}\n"
    "button{font:inherit;padding:.6rem 1.4rem;border:0;border-radius:6px;background:#d93025;color:#fff;"
    "cursor:pointer}\n"
    "button:focus-visible{outline:3px solid #8ab4f8;outline-offset:2px}\n"
    ".thumb{max-width:min(100%,480px);max-height:50vh}\n"
    "</style>\n";

// ' width="W" height="H"', or nothing when the size is not known.
std::string Dimensions(const std::optional<TImageSize>& size) {
  // The text starts with a space because the callers put it straight after a closing quote.
  // Knowing the size, a browser can keep the place free before the media loads, so the page does
  // not jump.
  if (!size) return std::string();
  return " width=\"" + std::to_string(size->width) + "\" height=\"" + std::to_string(size->height) + "\"";
}

// A player for the recording at `video` (escaped already), its controls
// always shown, fetching only its head until it is played; it plays in
// place on phones too. Browsers without MP4 show a link instead.
std::string VideoElement(const std::string& video, const std::string& extra, const std::optional<TImageSize>& size) {
  // `extra` goes in unescaped right after the tag name, so it must begin with a space and hold
  // finished attributes; the callers pass literals.
  return "<video" + extra + " controls playsinline preload=\"metadata\" src=\"" + video + "\"" + Dimensions(size) +
         "><a href=\"" + video + "\">Ver la grabación</a></video>";
}

}  // namespace

// Goes over the input once, so the ampersands it writes are not escaped again. A second call on
// the result would escape them, and the reader would see the entities as text. UTF-8 passes
// unchanged, since the bytes of its longer characters are never equal to one of these five.
std::string EscapeHtml(const std::string& text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      case '"':
        escaped += "&quot;";
        break;
      case '\'':
        escaped += "&#39;";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

// The std::string around kStyle is needed: a literal and a char array cannot be joined with +.
std::string FrontPage(const std::string& publicUrl) {
  return "<!DOCTYPE html>\n"
         "<html lang=\"es\">\n"
         "<head>\n"
         "<meta charset=\"utf-8\">\n"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
         "<title>Velamira</title>\n" +
         std::string(kStyle) +
         "</head>\n"
         "<body>\n"
         "<main>\n"
         "<h1>Velamira</h1>\n"
         "<p>Este es el servicio web de Velamira en " +
         EscapeHtml(publicUrl) +
         ": guarda las capturas y grabaciones de pantalla que el programa sube y las muestra en un "
         "enlace para compartir.</p>\n"
         "</main>\n"
         "</body>\n"
         "</html>\n";
}

std::string SharePage(const std::string& shareUrl, const std::string& mediaUrl, TImageKind kind,
                      const std::optional<TImageSize>& size) {
  // From here on only the escaped copies are used, in attributes and links alike.
  const std::string share = EscapeHtml(shareUrl);
  const std::string media = EscapeHtml(mediaUrl);
  const bool video = IsVideo(kind);
  // Fixed text without special characters, so it goes into the page unescaped.
  const std::string title = video ? "Grabación de pantalla" : "Captura de pantalla";
  // Open Graph names a picture's properties og:image and a video's og:video.
  const std::string og = video ? "og:video" : "og:image";
  std::string page =
      "<!DOCTYPE html>\n"
      "<html lang=\"es\">\n"
      "<head>\n"
      "<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<title>" +
      title +
      "</title>\n"
      "<meta property=\"og:site_name\" content=\"Velamira\">\n"
      "<meta property=\"og:title\" content=\"" +
      title +
      "\">\n"
      "<meta property=\"og:type\" content=\"" +
      (video ? "video.other" : "website") +
      "\">\n"
      "<meta property=\"og:url\" content=\"" +
      share +
      "\">\n"
      "<meta property=\"" +
      og + "\" content=\"" + media + "\">\n";
  if (video && media.rfind("https://", 0) == 0) {
    page += "<meta property=\"og:video:secure_url\" content=\"" + media + "\">\n";
  }
  page += "<meta property=\"" + og + ":type\" content=\"" + MimeType(kind) + "\">\n";
  // With an unknown size both tags are missing, rather than naming a size of zero.
  if (size) {
    page += "<meta property=\"" + og + ":width\" content=\"" + std::to_string(size->width) + "\">\n";
    page += "<meta property=\"" + og + ":height\" content=\"" + std::to_string(size->height) + "\">\n";
  }
  // A video has no picture for a large card.
  page += video ? std::string("<meta name=\"twitter:card\" content=\"summary\">\n")
                : "<meta name=\"twitter:card\" content=\"summary_large_image\">\n"
                  "<meta name=\"twitter:image\" content=\"" +
                      media + "\">\n";
  // A picture is a link to its own file. The player is not wrapped in one, as its controls take
  // the clicks.
  page += std::string(kStyle) +
          "</head>\n"
          "<body>\n"
          "<main>\n" +
          (video ? VideoElement(media, " aria-label=\"Grabación de pantalla\"", size)
                 : "<a href=\"" + media + "\"><img src=\"" + media + "\" alt=\"Captura de pantalla\"" +
                       Dimensions(size) + "></a>") +
          "\n"
          "</main>\n"
          "</body>\n"
          "</html>\n";
  return page;
}

// The service calls this only once the token has matched. `deleteUrl` contains that token, so the
// page asks robots not to index it or follow its links. The form is a plain POST and works without
// script.
std::string DeletePage(const std::string& deleteUrl, const std::string& mediaUrl, TImageKind kind,
                       const std::optional<TImageSize>& size) {
  const bool video = IsVideo(kind);
  // With its article and in lower case, to follow "Borrar" in the title. The sentence in the page
  // begins with the noun, so it has its own capitalized text.
  const std::string what = video ? "la grabación" : "la captura";
  const std::string title = "Borrar " + what;
  const std::string media = EscapeHtml(mediaUrl);
  // Both forms carry the thumb class, so that the question and the button stay in view beside a
  // large picture or video.
  const std::string shown =
      video ? VideoElement(media, " class=\"thumb\" aria-label=\"La grabación que se va a borrar\"", size)
            : "<img class=\"thumb\" src=\"" + media + "\" alt=\"La captura que se va a borrar\"" + Dimensions(size) +
                  ">";
  return "<!DOCTYPE html>\n"
         "<html lang=\"es\">\n"
         "<head>\n"
         "<meta charset=\"utf-8\">\n"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
         "<meta name=\"robots\" content=\"noindex, nofollow\">\n"
         "<title>" +
         title + "</title>\n" + std::string(kStyle) +
         "</head>\n"
         "<body>\n"
         "<main>\n"
         "<h1>" +
         title + "</h1>\n" + shown +
         "\n"
         "<p>" +
         (video ? "La grabación" : "La captura") +
         " dejará de verse en la web y su enlace dejará de funcionar para todos. "
         "No se puede deshacer.</p>\n"
         "<form method=\"post\" action=\"" +
         EscapeHtml(deleteUrl) +
         "\">\n"
         "<button type=\"submit\">Borrar de la web</button>\n"
         "</form>\n"
         "</main>\n"
         "</body>\n"
         "</html>\n";
}

}  // namespace velamira::service
