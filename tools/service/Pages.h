#pragma once
// The HTML the service shows to people: its front page, the page behind
// each share link, whose Open Graph and Twitter tags make social networks
// show the image itself in the post (a recording plays in a <video> and is
// named by og:video tags), and the page behind each delete link.
// None of them runs script: the service sends them with a policy that
// forbids it.

#include <optional>
#include <string>

#include "ShotStore.h"

namespace velamira::service {

// Text made safe for HTML content and for attribute values in double or
// single quotes.
std::string EscapeHtml(const std::string& text);

std::string FrontPage(const std::string& publicUrl);

// `shareUrl` is the link the program received; the image or video is at
// `mediaUrl`.
std::string SharePage(const std::string& shareUrl, const std::string& mediaUrl, TImageKind kind,
                      const std::optional<TImageSize>& size);

// Asks whether to take the image or video down, with a button that posts
// to `deleteUrl`; opening it deletes nothing, so that link previews and
// crawlers never do.
std::string DeletePage(const std::string& deleteUrl, const std::string& mediaUrl, TImageKind kind,
                       const std::optional<TImageSize>& size);

}  // namespace velamira::service
