// The content that the app and the Yoowa app hand each other: a media
// message with one media object of seven kinds, and the two flat records the
// message codec works with. Plain values: they check nothing; the codec
// enforces the limits when it packs them.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/foundation/Object.h"
#include "platform/graphics/Image.h"
#include "yoowa/YWProperty.h"

namespace yoowa {

// Kind 2.
class YWImageObject : public pf::Object {
 public:
  static std::shared_ptr<YWImageObject> object() { return std::make_shared<YWImageObject>(); }
  std::string className() const override { return "YWImageObject"; }
  YW_FIELD(Bytes, imageData, setImageData, std::nullopt)
  YW_FIELD(Text, imageUrl, setImageUrl, std::nullopt)
};

// Kind 3.
class YWMusicObject : public pf::Object {
 public:
  static std::shared_ptr<YWMusicObject> object() { return std::make_shared<YWMusicObject>(); }
  std::string className() const override { return "YWMusicObject"; }
  YW_FIELD(Text, musicUrl, setMusicUrl, std::nullopt)
  YW_FIELD(Text, musicLowBandUrl, setMusicLowBandUrl, std::nullopt)
  YW_FIELD(Text, musicDataUrl, setMusicDataUrl, std::nullopt)
  YW_FIELD(Text, musicLowBandDataUrl, setMusicLowBandDataUrl, std::nullopt)
};

// Kind 4.
class YWVideoObject : public pf::Object {
 public:
  static std::shared_ptr<YWVideoObject> object() { return std::make_shared<YWVideoObject>(); }
  std::string className() const override { return "YWVideoObject"; }
  YW_FIELD(Text, videoUrl, setVideoUrl, std::nullopt)
  YW_FIELD(Text, videoLowBandUrl, setVideoLowBandUrl, std::nullopt)
};

// Kind 5.
class YWWebpageObject : public pf::Object {
 public:
  static std::shared_ptr<YWWebpageObject> object() { return std::make_shared<YWWebpageObject>(); }
  std::string className() const override { return "YWWebpageObject"; }
  YW_FIELD(Text, webpageUrl, setWebpageUrl, std::nullopt)
};

// Kind 6.
class YWFileObject : public pf::Object {
 public:
  static std::shared_ptr<YWFileObject> object() { return std::make_shared<YWFileObject>(); }
  std::string className() const override { return "YWFileObject"; }
  YW_FIELD(Text, fileExtension, setFileExtension, std::nullopt)
  YW_FIELD(Bytes, fileData, setFileData, std::nullopt)
};

// Kind 7.
class YWAppExtendObject : public pf::Object {
 public:
  static std::shared_ptr<YWAppExtendObject> object() {
    return std::make_shared<YWAppExtendObject>();
  }
  std::string className() const override { return "YWAppExtendObject"; }
  YW_FIELD(Text, url, setUrl, std::nullopt)
  YW_FIELD(Text, extInfo, setExtInfo, std::nullopt)
  YW_FIELD(Bytes, fileData, setFileData, std::nullopt)
};

// Kind 8.
class YWEmoticonObject : public pf::Object {
 public:
  static std::shared_ptr<YWEmoticonObject> object() {
    return std::make_shared<YWEmoticonObject>();
  }
  std::string className() const override { return "YWEmoticonObject"; }
  YW_FIELD(Bytes, emoticonData, setEmoticonData, std::nullopt)
};

class YWMediaMessage {
 public:
  static std::shared_ptr<YWMediaMessage> message() { return std::make_shared<YWMediaMessage>(); }

  // Sets thumbData to the image's JPEG form at quality 0.6; a null image
  // changes nothing. The result may exceed what the codec packs.
  void setThumbImage(const pf::ImagePtr& image);

  YW_FIELD(Text, title, setTitle, std::nullopt)
  YW_FIELD(Text, description, setDescription, std::nullopt)
  YW_FIELD(Bytes, thumbData, setThumbData, std::nullopt)
  YW_FIELD(Text, mediaTagName, setMediaTagName, std::nullopt)
  YW_FIELD(Text, messageExt, setMessageExt, std::nullopt)
  YW_FIELD(Text, messageAction, setMessageAction, std::nullopt)
  // One of the seven media classes above (anything else does not pack).
  YW_FIELD(std::shared_ptr<pf::Object>, mediaObject, setMediaObject, nullptr)
};

// A media message with its object's fields spread out and its kind as a number.
class YWMediaInternalMessage {
 public:
  static std::shared_ptr<YWMediaInternalMessage> message() {
    return std::make_shared<YWMediaInternalMessage>();
  }
  YW_FIELD(Text, title, setTitle, std::nullopt)
  YW_FIELD(Text, description, setDescription, std::nullopt)
  YW_FIELD(Bytes, thumbData, setThumbData, std::nullopt)
  YW_FIELD(Text, mediaTagName, setMediaTagName, std::nullopt)
  YW_FIELD(Text, messageExt, setMessageExt, std::nullopt)
  YW_FIELD(Text, messageAction, setMessageAction, std::nullopt)
  YW_FIELD(std::uint64_t, objectType, setObjectType, 0)
  YW_FIELD(Text, mediaUrl, setMediaUrl, std::nullopt)
  YW_FIELD(Text, mediaLowBandUrl, setMediaLowBandUrl, std::nullopt)
  YW_FIELD(Text, mediaDataUrl, setMediaDataUrl, std::nullopt)
  YW_FIELD(Text, mediaLowBandDataUrl, setMediaLowBandDataUrl, std::nullopt)
  YW_FIELD(Text, extInfo, setExtInfo, std::nullopt)
  YW_FIELD(Text, fileExt, setFileExt, std::nullopt)
  YW_FIELD(Bytes, fileData, setFileData, std::nullopt)
};

// The scope and state of an authorisation request read from a message.
class YWAuthInternal {
 public:
  YW_FIELD(Text, scope, setScope, std::nullopt)
  YW_FIELD(Text, state, setState, std::nullopt)
};

}  // namespace yoowa
