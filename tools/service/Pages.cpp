#include "Pages.h"

namespace velamira::service {

namespace {

const char kStyle[] =
    "<style>\n"
    "html,body{margin:0;background:#1e1f22;color:#e8e8e8;font-family:system-ui,sans-serif}\n"
    "main{min-height:100vh;display:flex;flex-direction:column;align-items:center;justify-content:center;"
    "gap:1rem;padding:1rem;box-sizing:border-box}\n"
    "img{max-width:100%;height:auto;box-shadow:0 2px 12px rgba(0,0,0,.5)}\n"
    "a{color:#8ab4f8}\n"
    "form{margin:0}\n"
    "button{font:inherit;padding:.6rem 1.4rem;border:0;border-radius:6px;background:#d93025;color:#fff;"
    "cursor:pointer}\n"
    "button:focus-visible{outline:3px solid #8ab4f8;outline-offset:2px}\n"
    ".thumb{max-width:min(100%,480px);max-height:50vh}\n"
    "</style>\n";

}  // namespace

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
         ": guarda las capturas que el programa sube y las muestra en un enlace para compartir.</p>\n"
         "</main>\n"
         "</body>\n"
         "</html>\n";
}

std::string SharePage(const std::string& shareUrl, const std::string& imageUrl, TImageKind kind,
                      const std::optional<TImageSize>& size) {
  const std::string share = EscapeHtml(shareUrl);
  const std::string image = EscapeHtml(imageUrl);
  std::string page =
      "<!DOCTYPE html>\n"
      "<html lang=\"es\">\n"
      "<head>\n"
      "<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<title>Captura de pantalla</title>\n"
      "<meta property=\"og:site_name\" content=\"Velamira\">\n"
      "<meta property=\"og:title\" content=\"Captura de pantalla\">\n"
      "<meta property=\"og:type\" content=\"website\">\n"
      "<meta property=\"og:url\" content=\"" +
      share +
      "\">\n"
      "<meta property=\"og:image\" content=\"" +
      image +
      "\">\n"
      "<meta property=\"og:image:type\" content=\"" +
      MimeType(kind) + "\">\n";
  std::string dimensions;
  if (size) {
    const std::string width = std::to_string(size->width);
    const std::string height = std::to_string(size->height);
    page += "<meta property=\"og:image:width\" content=\"" + width + "\">\n";
    page += "<meta property=\"og:image:height\" content=\"" + height + "\">\n";
    dimensions = " width=\"" + width + "\" height=\"" + height + "\"";
  }
  page +=
      "<meta name=\"twitter:card\" content=\"summary_large_image\">\n"
      "<meta name=\"twitter:image\" content=\"" +
      image + "\">\n" + kStyle +
      "</head>\n"
      "<body>\n"
      "<main>\n"
      "<a href=\"" +
      image + "\"><img src=\"" + image + "\" alt=\"Captura de pantalla\"" + dimensions +
      "></a>\n"
      "</main>\n"
      "</body>\n"
      "</html>\n";
  return page;
}

std::string DeletePage(const std::string& deleteUrl, const std::string& imageUrl,
                       const std::optional<TImageSize>& size) {
  std::string dimensions;
  if (size) {
    dimensions = " width=\"" + std::to_string(size->width) + "\" height=\"" + std::to_string(size->height) + "\"";
  }
  return "<!DOCTYPE html>\n"
         "<html lang=\"es\">\n"
         "<head>\n"
         "<meta charset=\"utf-8\">\n"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
         "<meta name=\"robots\" content=\"noindex, nofollow\">\n"
         "<title>Borrar la captura</title>\n" +
         std::string(kStyle) +
         "</head>\n"
         "<body>\n"
         "<main>\n"
         "<h1>Borrar la captura</h1>\n"
         "<img class=\"thumb\" src=\"" +
         EscapeHtml(imageUrl) + "\" alt=\"La captura que se va a borrar\"" + dimensions +
         ">\n"
         "<p>La captura dejará de verse en la web y su enlace dejará de funcionar para todos. "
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
