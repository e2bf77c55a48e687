#pragma once
// The HTML the service shows to people: its front page and the page behind
// each share link, whose Open Graph and Twitter tags make social networks
// show the image itself in the post.

#include <optional>
#include <string>

#include "ShotStore.h"

namespace velamira::service {

// Text made safe for HTML content and for attribute values in double or
// single quotes.
std::string EscapeHtml(const std::string& text);

std::string FrontPage(const std::string& publicUrl);

// `shareUrl` is the link the program received; the image is at `imageUrl`.
std::string SharePage(const std::string& shareUrl, const std::string& imageUrl, TImageKind kind,
                      const std::optional<TImageSize>& size);

}  // namespace velamira::service
