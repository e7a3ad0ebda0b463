#include "browser/reply_data.hpp"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>

namespace talvoren::browser {
namespace {

using nlohmann::json;
using support::json::Container;
using support::json::Frame;
using support::json::JsonBudget;
using support::json::Opened;
using support::json::Scalar;
using support::json::Status;
using support::json::Target;

bool is_read(std::string_view member) {
  return std::ranges::find(kDataMembersRead, member) != kDataMembersRead.end();
}

// Builds the data object through the frame that keeps a value whole, with
// its budget, so that below the bound the data and what it cost are exactly
// what keeping it whole gives. The budget counts the members that are read
// and the one being built; the members already built that no operation
// reads are counted apart, so that when all of it passes the bound they can
// be let go and their cost with them, and a member that is read fails only
// when the members that are read pass the bound on their own.
class DataObjectFrame final : public Frame {
 public:
  DataObjectFrame(json& data, JsonBudget& budget, std::unique_ptr<Frame> whole)
      : data_(data), budget_(budget), whole_(std::move(whole)) {}

  Status key(std::string& name) override {
    end_member();
    in_member_ = true;
    member_read_ = is_read(name);
    skipping_ = trimmed_ && !member_read_;
    if (skipping_) return {};
    member_start_ = budget_.spent;
    return settle(whole_->key(name));
  }
  Status scalar(Scalar& value) override {
    if (skipping_) return {};
    return settle(whole_->scalar(value));
  }
  Opened open(Container kind) override;
  Status close() override {
    end_member();
    return whole_->close();
  }
  Status child_closed() override { return whole_->child_closed(); }
  // A member that no operation reads failed within: it passed the bound.
  bool absorb(std::string&) override {
    if (member_read_ || skipping_) return false;
    trim();
    return true;
  }

  // After a step inside the current member: a member that is read lets the
  // others go once all passes the bound; one that is not read then fails,
  // to be absorbed here and skipped.
  Status after_inner_step() {
    if (!over_bound()) return {};
    if (!member_read_) return std::unexpected(std::string("past the bound"));
    trim();
    return {};
  }

 private:
  bool over_bound() const { return !trimmed_ && budget_.spent + apart_ > budget_.limit; }

  // A step of the current member made on the data object itself.
  Status settle(Status status) {
    if (!status && member_read_) return status;
    if (!status || over_bound()) trim();
    return {};
  }

  void end_member() {
    if (in_member_ && !member_read_ && !skipping_) {
      apart_ += budget_.spent - member_start_;
      budget_.spent = member_start_;
    }
    in_member_ = false;
  }

  // From now on only the members that are read are kept.
  void trim() {
    trimmed_ = true;
    apart_ = 0;
    if (in_member_ && !member_read_ && !skipping_) {
      budget_.spent = member_start_;
      skipping_ = true;
    }
    for (auto member = data_.begin(); member != data_.end();)
      member = is_read(member.key()) ? std::next(member) : data_.erase(member);
  }

  json& data_;
  JsonBudget& budget_;
  std::unique_ptr<Frame> whole_;  // keeps the data object's own members
  std::size_t apart_ = 0;         // the cost of the members built apart
  std::size_t member_start_ = 0;  // what the budget had spent when the member began
  bool in_member_ = false;
  bool member_read_ = false;
  bool skipping_ = false;  // the member is read for its syntax alone
  bool trimmed_ = false;
};

// One container inside a member of the data object: built whole, and the
// data object told after each step.
class MemberFrame final : public Frame {
 public:
  MemberFrame(DataObjectFrame& data, std::unique_ptr<Frame> whole)
      : data_(data), whole_(std::move(whole)) {}

  Status key(std::string& name) override { return after(whole_->key(name)); }
  Status scalar(Scalar& value) override { return after(whole_->scalar(value)); }
  Opened open(Container kind) override {
    Opened opened = whole_->open(kind);
    if (!opened || !*opened) return opened;
    if (Status status = data_.after_inner_step(); !status)
      return std::unexpected(std::move(status.error()));
    return std::make_unique<MemberFrame>(data_, std::move(*opened));
  }
  Status close() override { return whole_->close(); }
  Status child_closed() override { return whole_->child_closed(); }

 private:
  Status after(Status status) { return status ? data_.after_inner_step() : status; }

  DataObjectFrame& data_;
  std::unique_ptr<Frame> whole_;
};

Opened DataObjectFrame::open(Container kind) {
  if (skipping_) return nullptr;
  Opened opened = whole_->open(kind);
  if (!opened) {
    if (member_read_) return opened;
    trim();
    return nullptr;
  }
  if (over_bound()) trim();
  if (skipping_ || !*opened) return nullptr;
  return std::make_unique<MemberFrame>(*this, std::move(*opened));
}

JsonBudget& budget_of(const void* detail) {
  // The budget comes as the target's detail, which targets only read.
  return *const_cast<JsonBudget*>(static_cast<const JsonBudget*>(detail));
}

Status data_scalar(void* place, const void* budget, Scalar& value) {
  return support::json::into(*static_cast<std::optional<json>*>(place), budget_of(budget))
      .scalar(value);
}

Opened data_open(void* place, const void* budget, Container kind) {
  auto& data = *static_cast<std::optional<json>*>(place);
  JsonBudget& bound = budget_of(budget);
  Opened opened = support::json::into(data, bound).open(kind);
  if (!opened || !*opened || kind != Container::Object) return opened;
  return std::make_unique<DataObjectFrame>(*data, bound, std::move(*opened));
}

constexpr Target::Type kReplyDataType{data_scalar, data_open};

}  // namespace

Target into_reply_data(std::optional<json>& place, JsonBudget& budget) {
  return Target(&place, kReplyDataType, &budget);
}

}  // namespace talvoren::browser
