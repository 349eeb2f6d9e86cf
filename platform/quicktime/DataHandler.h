// Data handlers: component instances that read a data reference's bytes at 64-bit offsets,
// synchronously or as scheduled reads whose completion runs later on the caller's thread
// (inside DataHTask or DataHFinishData). Handlers for file ('alis') and handle ('hndl')
// references; a media owns one handler per data reference.
#pragma once

#include "quicktime/Components.h"
#include "quicktime/Movies.h"

typedef ComponentInstance DataHandler;

enum : OSType { DataHandlerType = 'dhlr' };

struct DataHScheduleRecord {
    SInt64 timeNeededBy;  // movie time units; only the record's presence matters here
    long extendedID;
    long extendedVers;
    Fixed priority;
};
typedef DataHScheduleRecord* DataHSchedulePtr;

typedef void (*DataHCompletionProcPtr)(Ptr request, long refcon, OSErr err);
typedef DataHCompletionProcPtr DataHCompletionUPP;
DataHCompletionUPP NewDataHCompletionUPP(DataHCompletionProcPtr proc);
void DisposeDataHCompletionUPP(DataHCompletionUPP upp);

// The data handler component for a reference type; null (with the movie error) when none.
Component GetDataHandler(Handle dataRef, OSType dataRefType, long flags);
ComponentResult DataHSetDataRef(DataHandler dh, Handle dataRef);

// The media's handler for reference `index` (from 1), owned by the media: callers open and
// close it for reading but never close the component. Null when the index names nothing.
ComponentInstance GetMediaDataHandler(Media media, short index);

// Several readers may open one handler; closing one leaves the others reading.
ComponentResult DataHOpenForRead(DataHandler dh);
ComponentResult DataHCloseForRead(DataHandler dh);
ComponentResult DataHGetFileSize64(DataHandler dh, SInt64* fileSize);
// Without a schedule record and completion the read is synchronous; with them it completes
// later, and its completion (request = the buffer) runs inside DataHTask or DataHFinishData.
// Reading past the end answers -39 (synchronous) or completes with -39.
ComponentResult DataHScheduleData64(DataHandler dh, Ptr placeToPutData, const SInt64* fileOffset,
                                    long dataSize, long refCon, DataHSchedulePtr scheduleRec,
                                    DataHCompletionUPP completionRtn);
ComponentResult DataHTask(DataHandler dh);
// Completes (or, with cancel, cancels) the pending read into that buffer; its completion runs.
ComponentResult DataHFinishData(DataHandler dh, Ptr placeToPutData, Boolean cancel);
