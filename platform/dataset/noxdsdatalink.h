// Data sources and data links: a data source joins one dataset to any number of data links and
// passes on the dataset's data events; a data link sees a window of the dataset's record buffers
// (its buffer count) and is told when the data, the active record, the state or the layout
// changes. A master data link makes a detail dataset follow the current record of its master.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "noxdsdataset.h"

namespace nox {

class TDataLink;

class TDataSource : public TComponent {
public:
  explicit TDataSource(TComponent* AOwner);
  // Leaves the dataset and lets every data link go.
  ~TDataSource() override;

  TDataSet* DataSet() const { return FDataSet; }
  // Joins Value (null: none); raises "Circular datalinks are not allowed" when Value is a detail
  // whose master chain reaches this source.
  void SetDataSet(TDataSet* Value);
  // A disabled source tells its links that the dataset is inactive.
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool Value);
  // The dataset's state, inactive without a dataset or while disabled.
  TDataSetState State() const { return FState; }
  // True when DataSet is linked to this source as a detail, directly or through other details.
  bool IsLinkedTo(TDataSet* DataSet) const;

  TNotifyEvent OnStateChange;
  std::function<void(TComponent* Sender, TField* Field)> OnDataChange;
  TNotifyEvent OnUpdateData;

private:
  friend class TDataSet;
  friend class TDataLink;

  // Passes a dataset event to the links (and the source's own events).
  void DataEvent(TDataEvent Event, intptr_t Info);
  // Takes the dataset's state and tells the links.
  void UpdateState();
  void AddDataLink(TDataLink* Link);
  void RemoveDataLink(TDataLink* Link);

  TDataSet* FDataSet = nullptr;
  std::vector<TDataLink*> FDataLinks;
  TDataSetState FState = TDataSetState::dsInactive;
  bool FEnabled = true;
};

class TDataLink {
public:
  TDataLink() = default;
  // Leaves its data source.
  virtual ~TDataLink();
  TDataLink(const TDataLink&) = delete;
  TDataLink& operator=(const TDataLink&) = delete;

  TDataSource* DataSource() const { return FDataSource; }
  void SetDataSource(TDataSource* Value);
  TDataSet* DataSet() const { return FDataSource ? FDataSource->DataSet() : nullptr; }
  // A source that is enabled, with an active dataset.
  bool Active() const { return FActive; }
  // True while the dataset is in edit, insert or set-key state.
  bool Editing() const { return FEditing; }
  // How many records the link shows (at least 1); the dataset keeps at least as many buffers.
  int32_t BufferCount() const { return FBufferCount; }
  void SetBufferCount(int32_t Value);
  // The active record's index within the link's window (0 .. BufferCount - 1).
  int32_t ActiveRecord() const;
  // Moves the active record to Value within the window.
  void SetActiveRecord(int32_t Value);
  // Records in the link's window.
  int32_t RecordCount() const;
  // The detail dataset this link drives (for the circular-link check); null for plain links.
  virtual TDataSet* GetDetailDataSet() { return nullptr; }

protected:
  virtual void ActiveChanged() {}
  virtual void DataSetChanged() { RecordChanged(nullptr); }
  // The active record moved; Distance is how far the window's records moved.
  virtual void DataSetScrolled(int32_t) { DataSetChanged(); }
  virtual void LayoutChanged() { DataSetChanged(); }
  virtual void RecordChanged(TField*) {}
  virtual void EditingChanged() {}
  virtual void UpdateData() {}
  virtual void CheckBrowseMode() {}
  virtual void FocusControl(TField*) {}

private:
  friend class TDataSource;

  void DataEvent(TDataEvent Event, intptr_t Info);
  // Takes Active and Editing from the source and calls ActiveChanged or EditingChanged.
  void UpdateState();
  // Keeps the window over the dataset's buffers so that it holds the active record.
  void UpdateRange();

  TDataSource* FDataSource = nullptr;
  int32_t FBufferCount = 1;
  int32_t FFirstRecord = 0;  // dataset buffer shown first
  bool FActive = false, FEditing = false, FUpdating = false;
};

// The base of links that drive a detail dataset (they answer it through GetDetailDataSet).
class TDetailDataLink : public TDataLink {};

// Makes a detail dataset follow its master's current record: on a master change (a new record,
// the master opened) OnMasterChange, on a master gone inactive OnMasterDisable.
class TMasterDataLink : public TDetailDataLink {
public:
  explicit TMasterDataLink(TDataSet* DataSet) : FDataSet(DataSet) {}
  TDataSet* GetDetailDataSet() override { return FDataSet; }
  // The master fields as a ";"-separated list.
  const String& FieldNames() const { return FFieldNames; }
  void SetFieldNames(const String& Value);
  // The master's fields for FieldNames while active.
  const std::vector<TField*>& Fields() const { return FFields; }

  std::function<void()> OnMasterChange, OnMasterDisable;

protected:
  void ActiveChanged() override;
  void LayoutChanged() override { ActiveChanged(); }
  void RecordChanged(TField* Field) override;
  void CheckBrowseMode() override;

private:
  TDataSet* FDataSet;
  String FFieldNames;
  std::vector<TField*> FFields;
};

}  // namespace nox
