/*
 * Keeps settings in a map that the test fills and inspects directly, and gives the code under test
 * key and section objects that work on it. A key reads straight from the shared map but holds its
 * writes back until Close, so a read made before then still sees the old value, even through the
 * same key. An INI section works on its own copy of one file's entries. Keys refer back to the
 * store, so the store must outlive them.
 */
#pragma once
// An in-memory settings store for tests: values keep their kind (integer,
// text, or something else), reads follow the store's rules, and every key
// operation is recorded so a test can see where a read stopped.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/Errors.h"
#include "platform/Ports.h"

namespace velamira::test {

// A stored value of neither integer nor text kind (binary data, a list).
struct OtherKind {
  // std::variant can compare two StoredValues only if every alternative has this operator; there
  // is no data here to differ.
  bool operator==(const OtherKind&) const { return true; }
};
using StoredValue = std::variant<int, std::string, OtherKind>;

class MemorySettingsStore final : public ISettingsStore {
 public:
  bool keyExists = false;
  bool openFails = false;    // the key cannot be opened
  bool closeFails = false;   // writes cannot be stored
  std::map<std::string, StoredValue> values;
  std::vector<std::string> reads;  // names in the order they were read
  int opens = 0;
  int closes = 0;
  // INI files by path: key -> raw text.
  std::map<std::string, std::map<std::string, std::string>> iniFiles;

  bool KeyExists() override { return keyExists; }

  std::unique_ptr<ISettingsKey> OpenKey() override {
    if (openFails) return nullptr;
    ++opens;
    return std::make_unique<Key>(*this);
  }

  std::unique_ptr<IIniSection> OpenIni(const std::string& path) override {
    // operator[] adds an empty entry for an unknown path, so a file the test did not set up reads
    // as one without keys and every read gives its fallback.
    return std::make_unique<Ini>(iniFiles[path]);
  }

  // For the test's own checks: it leaves `reads` alone and gives nullopt for a missing name and a
  // wrong kind alike, where a key would throw.
  std::optional<int> Integer(const std::string& name) const {
    auto it = values.find(name);
    if (it == values.end() || !std::holds_alternative<int>(it->second)) return std::nullopt;
    return std::get<int>(it->second);
  }
  std::optional<std::string> Text(const std::string& name) const {
    auto it = values.find(name);
    if (it == values.end() || !std::holds_alternative<std::string>(it->second)) return std::nullopt;
    return std::get<std::string>(it->second);
  }

 private:
  class Key final : public ISettingsKey {
   public:
    explicit Key(MemorySettingsStore& store) : store_(store) {}
    int ReadInteger(const std::string& name) override {
      // Recorded before the lookup, so a read that throws is still the last name in `reads`.
      store_.reads.push_back(name);
      auto it = store_.values.find(name);
      // A missing integer throws just as a wrong kind does, while ReadString below gives an empty
      // text for a missing name.
      if (it == store_.values.end() || !std::holds_alternative<int>(it->second))
        throw ERegistryException("Invalid data type for '" + name + "'");
      return std::get<int>(it->second);
    }
    bool ReadBool(const std::string& name) override { return ReadInteger(name) != 0; }
    std::string ReadString(const std::string& name) override {
      store_.reads.push_back(name);
      auto it = store_.values.find(name);
      if (it == store_.values.end()) return "";
      if (!std::holds_alternative<std::string>(it->second))
        throw ERegistryException("Invalid data type for '" + name + "'");
      return std::get<std::string>(it->second);
    }
    void WriteInteger(const std::string& name, int value) override { pending_[name] = value; }
    void WriteBool(const std::string& name, bool value) override { pending_[name] = value ? 1 : 0; }
    void WriteString(const std::string& name, const std::string& value) override { pending_[name] = value; }
    void Close() override {
      ++store_.closes;
      // Thrown before anything is stored: `values` stays as it was and the writes stay pending.
      // With nothing pending, Close succeeds even when closeFails is set.
      if (store_.closeFails && !pending_.empty()) throw ERegistryException("Failed to write the settings");
      for (auto& [name, value] : pending_) store_.values[name] = value;
      // Opening and closing a key without writing does not make it exist.
      if (!pending_.empty()) store_.keyExists = true;
      pending_.clear();
    }

   private:
    MemorySettingsStore& store_;
    std::map<std::string, StoredValue> pending_;
  };

  class Ini final : public IIniSection {
   public:
    explicit Ini(const std::map<std::string, std::string>& keys) : keys_(keys) {}
    int ReadInteger(const std::string& name, int fallback) override {
      auto it = keys_.find(name);
      if (it == keys_.end()) return fallback;
      try {
        std::size_t used = 0;
        const int value = std::stoi(it->second, &used);
        // stoi stops at the first character that is no digit: "12px" uses 2 of 4 characters, so
        // the fallback is returned. Text without a number, or one too large for int, throws and
        // ends in the fallback too.
        return used == it->second.size() ? value : fallback;
      } catch (...) {
        return fallback;
      }
    }
    std::string ReadString(const std::string& name, const std::string& fallback) override {
      auto it = keys_.find(name);
      return it == keys_.end() ? fallback : it->second;
    }

   private:
    std::map<std::string, std::string> keys_;
  };
};

}  // namespace velamira::test
