// The device event log for C#: the C interface of the QVDjnl library
// (qvdjnl_c.h) declared for P/Invoke, with a writer, a reader and
// exceptions over it. One source file: add it to a project as it is, or
// build Qvdjnl.csproj beside it into a library (Qvdjnl.Net.dll: on Windows
// the native QVDjnl.dll lies beside it, and file names there ignore case).
// Plain C# 6, no unsafe code; 64-bit processes only (the C record's layout
// is that of every 64-bit platform).
using System;
using System.IO;
using System.Runtime.InteropServices;
using System.Text;
using System.Threading;

namespace Qvdjnl
{
    // One event, field for field qvdjnl_event: 56 bytes, the booleans one
    // byte each, the last six bytes reserved (ignored on input, zero on
    // output). Every field is stored and read back unchanged.
    [StructLayout(LayoutKind.Explicit, Size = 56)]
    public struct Event
    {
        [FieldOffset(0)] public long TimeNs;           // ns from the recording's start; -1 = not set
        [FieldOffset(8)] public int Device;            // -1 = none
        [FieldOffset(12)] public int Command;          // -1 = not a command
        [FieldOffset(16)] public int Signal;           // -1 = not a signal
        [FieldOffset(20)] public int ValueType;        // kind of value, the caller's code; -1 = no kind
        [FieldOffset(24)] public long ValueInt;
        [FieldOffset(32)] public double ValueDouble;
        [FieldOffset(40)] public long ValueDurationNs; // -1 = not set
        [FieldOffset(48), MarshalAs(UnmanagedType.U1)] public bool ValueValid;
        [FieldOffset(49), MarshalAs(UnmanagedType.U1)] public bool ValueBool;

        // The library's default event (default(Event) is all zeros instead):
        // every id, time and kind -1, no value.
        public static Event Empty
        {
            get
            {
                return new Event {
                    TimeNs = -1, Device = -1, Command = -1, Signal = -1, ValueType = -1, ValueDurationNs = -1
                };
            }
        }

        public override string ToString()
        {
            return string.Format(System.Globalization.CultureInfo.InvariantCulture,
                "Event(time {0} ns, device {1}, command {2}, signal {3}, valid {4}, type {5}, bool {6}, int {7}, double {8:R}, duration {9} ns)",
                TimeNs, Device, Command, Signal, ValueValid, ValueType, ValueBool, ValueInt, ValueDouble, ValueDurationNs);
        }
    }

    // One entry of the device table (qvdjnl_device_info); -1 = not set.
    [StructLayout(LayoutKind.Sequential)]
    public struct DeviceInfo
    {
        public int Value1, Value2, Value3;

        public DeviceInfo(int value1, int value2, int value3)
        {
            Value1 = value1;
            Value2 = value2;
            Value3 = value3;
        }
    }

    // qvdjnl_event as the calls move it: Event's layout with the booleans
    // as bytes. Event itself, holding bools, is not blittable: the
    // marshaller would convert an Event[] element by element into a copy
    // (on Mono, one on the stack, which a batch of some 150,000 events
    // overflows), where an array of these is pinned and passed as it is.
    [StructLayout(LayoutKind.Explicit, Size = 56)]
    internal struct Row
    {
        [FieldOffset(0)] public long TimeNs;
        [FieldOffset(8)] public int Device;
        [FieldOffset(12)] public int Command;
        [FieldOffset(16)] public int Signal;
        [FieldOffset(20)] public int ValueType;
        [FieldOffset(24)] public long ValueInt;
        [FieldOffset(32)] public double ValueDouble;
        [FieldOffset(40)] public long ValueDurationNs;
        [FieldOffset(48)] public byte ValueValid;
        [FieldOffset(49)] public byte ValueBool;

        public Row(Event e)
        {
            TimeNs = e.TimeNs;
            Device = e.Device;
            Command = e.Command;
            Signal = e.Signal;
            ValueType = e.ValueType;
            ValueInt = e.ValueInt;
            ValueDouble = e.ValueDouble;
            ValueDurationNs = e.ValueDurationNs;
            ValueValid = e.ValueValid ? (byte)1 : (byte)0;
            ValueBool = e.ValueBool ? (byte)1 : (byte)0;
        }

        public Event ToEvent()
        {
            return new Event {
                TimeNs = TimeNs, Device = Device, Command = Command, Signal = Signal, ValueType = ValueType,
                ValueInt = ValueInt, ValueDouble = ValueDouble, ValueDurationNs = ValueDurationNs,
                ValueValid = ValueValid != 0, ValueBool = ValueBool != 0
            };
        }
    }

    // The status codes of the C interface, QVDJNL_X_Y as XY.
    public enum Status
    {
        Ok = 0,
        OpenFailed = 1,        // the OS refused to open or create the path
        NotRegularFile = 2,    // a FIFO, device or other non-regular file
        Locked = 3,            // another writer (or a reader, for a create) has the file open
        TooSmall = 4,          // shorter than a header, or than the layout its header states
        BadMagic = 5,          // not a log file, or mangled by a text transfer
        UnknownVersion = 6,    // a format version this library cannot read
        BadHeader = 7,
        BadFeatureTable = 8,
        Damaged = 9,           // a row or value failed its checksum (or a clean log is cut short)
        IoError = 10,          // a read, write, grow, map or sync failed
        OutOfRange = 11,
        NotSet = 12,
        InvalidArgument = 13,
        NoMemory = 14,
        InternalError = 15,
        NotALog = 16,          // a sound column archive of another content type
    }

    // A call of the library failed: Status says why, OsError the OS's error
    // number behind it (errno on POSIX, the system error code on Windows;
    // 0 when the OS had no part in it).
    public class LogException : IOException
    {
        public Status Status { get; private set; }
        public int OsError { get; private set; }
        public string Path { get; private set; }
        // After a failed Writer.Add: how many of the call's events were stored
        // (and committed together) before the failure; null after other calls.
        public long? Stored { get; internal set; }

        public LogException(Status status, string path, int osError, string message)
            : base(message)
        {
            Status = status;
            Path = path;
            OsError = osError;
        }
    }

    // A row that cannot be returned: it failed its checksum, or the log was
    // cut short (by another process, or a cleanly closed log whose file
    // lost its end). Row is that row's index; the rows before it read.
    public class DamagedLogException : LogException
    {
        public long Row { get; private set; }

        public DamagedLogException(string path, long row, string message)
            : base(Status.Damaged, path, 0, message)
        {
            Row = row;
        }
    }

    // Creates a log and appends to it; the one writer of its path. Every
    // event Add reports stored is in the file (safe from a kill) when it
    // returns; Flush makes it durable. One writer may be used from several
    // threads at once: the library serializes the calls, and the events of
    // one Add(Event[]) land as consecutive rows.
    public sealed class Writer : IDisposable
    {
        readonly Native.WriterHandle m_handle;
        readonly string m_path;

        Writer(Native.WriterHandle handle, string path)
        {
            m_handle = handle;
            m_path = path;
        }

        // A new, empty log at path (a log or other regular file there is
        // replaced), unless a writer or reader has it open (LogException,
        // Status.Locked; the file is left as it is).
        public static Writer Create(string path)
        {
            byte[] encoded = Native.EncodePath(path);
            Native.WriterHandle handle;
            int status = Native.qvdjnl_writer_create(encoded, out handle);
            int osError = Native.qvdjnl_last_os_error();
            if (status != 0) {
                handle.Dispose();
                throw Native.OpenFailure(status, path, osError, true);
            }
            return new Writer(handle, path);
        }

        public void Add(Event e)
        {
            var row = new Row(e);
            UIntPtr stored;
            int status = Native.qvdjnl_writer_add_event(Live(), ref row, (UIntPtr)1, out stored);
            AddResult(status, 1, (long)stored.ToUInt64());
        }

        // Appends the events in order as one batch: a reader, or a reopen
        // after a kill inside the call, sees none of them or all of them.
        // Returns how many were stored: all of them; fewer (a full disk: those
        // that fit, committed together) raise LogException with Stored.
        // The batch goes to the library in one call, as a copy of 56 bytes
        // an event.
        public long Add(Event[] events)
        {
            if (events == null) throw new ArgumentNullException("events");
            var rows = new Row[events.Length];
            for (int i = 0; i < events.Length; ++i) rows[i] = new Row(events[i]);
            UIntPtr stored;
            int status = Native.qvdjnl_writer_add_events(Live(), rows, (UIntPtr)rows.Length, out stored);
            AddResult(status, events.Length, (long)stored.ToUInt64());
            return events.Length;
        }

        void AddResult(int status, long asked, long stored)
        {
            if (status == 0 && stored == asked) return;
            int osError = Native.qvdjnl_last_os_error();
            if (status == 0) status = (int)Status.IoError;
            string detail = string.Format("{0} of {1} events stored", stored, asked);
            var error = Native.Failure(status, m_path, osError, detail);
            error.Stored = stored;
            throw error;
        }

        // The recording's start in ns since 1970, UTC.
        public long StartTimeNs
        {
            set { Check(Native.qvdjnl_writer_set_start_time(Live(), value)); }
        }

        // The recording's start: a UTC or local DateTime (an Unspecified one
        // is refused: it could be either).
        public DateTime StartTime
        {
            set { StartTimeNs = Native.NsFromDateTime(value); }
        }

        // ns; -1 = not set.
        public long DurationNs
        {
            set { Check(Native.qvdjnl_writer_set_duration(Live(), value)); }
        }

        // Hz; any value, NaN included, is kept bit for bit.
        public double SampleRate
        {
            set { Check(Native.qvdjnl_writer_set_sample_rate(Live(), value)); }
        }

        // Writes entries 0 .. devices.Length - 1 of the device table (at
        // most Native.MaxDevices); later entries keep what the file holds.
        public void SetDevices(DeviceInfo[] devices)
        {
            if (devices == null) throw new ArgumentNullException("devices");
            if (devices.Length > Native.MaxDevices)
                throw new ArgumentException(string.Format("a log's device table holds {0} entries, not {1}",
                    Native.MaxDevices, devices.Length), "devices");
            Check(Native.qvdjnl_writer_set_devices(Live(), devices, (UIntPtr)devices.Length));
        }

        // Returns once everything added and set so far is on stable storage.
        public void Flush()
        {
            Check(Native.qvdjnl_writer_flush(Live()));
        }

        // Completes the log (its row count becomes final). Throws
        // LogException when it could not be completed (a full disk: the log
        // then reads as one whose writer did not close it, with every event
        // stored). The writer is closed either way; a second Close does
        // nothing.
        public void Close()
        {
            int osError;
            int status = m_handle.Close(out osError);
            if (status != 0) throw Native.Failure(status, m_path, osError, "the log could not be completed");
        }

        // Closes the log as Close does, without throwing.
        public void Dispose()
        {
            int osError;
            m_handle.Close(out osError);
        }

        Native.WriterHandle Live()
        {
            if (m_handle.IsClosed) throw new ObjectDisposedException("Qvdjnl.Writer", "the writer of '" + m_path + "' is closed");
            return m_handle;
        }

        void Check(int status)
        {
            if (status != 0) throw Native.Failure(status, m_path, Native.qvdjnl_last_os_error(), null);
        }
    }

    // Reads a log, also while its writer is still adding (Count follows it).
    // One reader may be used from several threads at once.
    public sealed class Reader : IDisposable
    {
        readonly Native.ReaderHandle m_handle;
        readonly string m_path;
        // A cleanly closed log cut short: the rows that remain are sound, but
        // its last row is not the log's end.
        readonly bool m_bCut;
        readonly string m_damage;
        // The most events Count gave: fewer later, with damage, is a log cut
        // under this reader by another process.
        long m_llMost;

        Reader(Native.ReaderHandle handle, string path)
        {
            m_handle = handle;
            m_path = path;
            long closedWith;
            m_bCut = Native.qvdjnl_reader_closed_with(handle, out closedWith) == 0;
            m_damage = Native.Text((byte[] text, UIntPtr capacity, out UIntPtr length) =>
                Native.qvdjnl_reader_damage(handle, text, capacity, out length));
        }

        // Opens the log at path. A missing file is FileNotFoundException, one
        // the OS refuses UnauthorizedAccessException, a file that is not a
        // sound log LogException. A log known damaged opens: Status says so.
        public static Reader Open(string path)
        {
            byte[] encoded = Native.EncodePath(path);
            Native.ReaderHandle handle;
            int status = Native.qvdjnl_reader_open(encoded, out handle);
            int osError = Native.qvdjnl_last_os_error();
            if (status != 0) {
                handle.Dispose();
                throw Native.OpenFailure(status, path, osError, false);
            }
            return new Reader(handle, path);
        }

        // The events the log holds now; grows while a live writer adds.
        public long Count
        {
            get
            {
                long count = Native.qvdjnl_reader_count(Live());
                if (count < 0) {
                    int status = Native.qvdjnl_reader_status(m_handle);
                    throw Native.Failure(status != 0 ? status : (int)Status.Damaged, m_path, 0, null);
                }
                long most = Interlocked.Read(ref m_llMost);
                while (count > most) {
                    long seen = Interlocked.CompareExchange(ref m_llMost, count, most);
                    if (seen == most) break;
                    most = seen;
                }
                return count;
            }
        }

        // Events first .. first + count - 1, fewer where the log ends. A row
        // that cannot be returned raises DamagedLogException naming it, as
        // does a read to the end of a log cut short.
        public Event[] Read(long first, int count)
        {
            if (count < 0) throw new ArgumentOutOfRangeException("count", "a count is at least 0");
            long available = Available(first);
            var events = new Event[Math.Min(count, available)];
            int read = ReadInto(first, events, available);
            if (read < events.Length) Array.Resize(ref events, read);
            return events;
        }

        // Fills buffer from event first on, up to the log's end; returns how
        // many events it holds. Elements after them are left as they were.
        // On DamagedLogException the buffer holds the rows before its Row.
        public int Read(long first, Event[] buffer)
        {
            if (buffer == null) throw new ArgumentNullException("buffer");
            return ReadInto(first, buffer, Available(first));
        }

        long Available(long first)
        {
            long count = Count;
            if (first < 0 || first > count)
                throw new ArgumentOutOfRangeException("first", first,
                    string.Format("'{0}' holds {1} events", m_path, count));
            return count - first;
        }

        // Events a call moves at most: its copy stays small (3.5 MiB) whatever
        // the read's size.
        const int ChunkRows = 1 << 16;

        int ReadInto(long first, Event[] buffer, long available)
        {
            int ask = (int)Math.Min(buffer.Length, available);
            var rows = new Row[Math.Min(ask, ChunkRows)];
            int read = 0;
            while (read < ask) {
                int chunk = Math.Min(rows.Length, ask - read);
                UIntPtr got;
                int status = Native.qvdjnl_reader_read_events(Live(), first + read, (UIntPtr)chunk, rows, out got);
                int osError = Native.qvdjnl_last_os_error();
                int n = (int)Math.Min(got.ToUInt64(), (ulong)chunk);
                for (int i = 0; i < n; ++i) buffer[read + i] = rows[i].ToEvent();
                read += n;
                if (status == (int)Status.Damaged)
                    throw new DamagedLogException(m_path, first + read,
                        string.Format("'{0}': event {1} is damaged", m_path, first + read));
                if (status != 0) throw Native.Failure(status, m_path, osError, null);
                if (n < chunk) {
                    // The log ended early without damage met: it lost rows under us.
                    throw new DamagedLogException(m_path, first + read,
                        string.Format("'{0}': cut short while read: event {1} can no longer be read", m_path, first + read));
                }
            }
            long stop = first + read;
            long count = first + available;
            if (stop == count) {
                long most = Interlocked.Read(ref m_llMost);
                bool cutUnderUs = count < most && Native.qvdjnl_reader_status(m_handle) == (int)Status.Damaged;
                if (m_bCut || cutUnderUs) {
                    // Read up to the end of a log cut short: the rows after it are lost.
                    string lost = m_bCut ? m_damage
                        : string.Format("cut short while read: {0} of {1} events remain", count, most);
                    throw new DamagedLogException(m_path, stop, string.Format("'{0}': {1}", m_path, lost));
                }
            }
            return read;
        }

        // Ok, or what the reader's checks found: Damaged from the open on for
        // a log whose head lost a copy of a value (its values still read from
        // the sound copy), or once a read met a damaged row.
        public Status Status
        {
            get { return (Status)Native.qvdjnl_reader_status(Live()); }
        }

        // What the open found damaged in the log's head, in the words of
        // djnl verify's summary; "" for a sound head.
        public string Damage
        {
            get { Live(); return m_damage; }
        }

        // ns since 1970, UTC; null when never set.
        public long? StartTimeNs
        {
            get { return Time(Native.qvdjnl_reader_start_time); }
        }

        // The start time in UTC (DateTime holds 100 ns ticks: the ns below
        // them are dropped); null when never set.
        public DateTime? StartTime
        {
            get
            {
                long? ns = StartTimeNs;
                if (!ns.HasValue) return null;
                return Native.UnixEpoch.AddTicks(FloorDiv(ns.Value, Native.NsPerTick));
            }
        }

        // ns; null when never set.
        public long? DurationNs
        {
            get { return Time(Native.qvdjnl_reader_duration); }
        }

        // Hz.
        public double SampleRate
        {
            get
            {
                double hz;
                Check(Native.qvdjnl_reader_sample_rate(Live(), out hz));
                return hz;
            }
        }

        // The valid entries that lead the device table, up to its first
        // invalid one.
        public DeviceInfo[] Devices
        {
            get
            {
                var table = new DeviceInfo[Native.MaxDevices];
                UIntPtr count;
                Check(Native.qvdjnl_reader_devices(Live(), table, (UIntPtr)table.Length, out count));
                int n = (int)Math.Min(count.ToUInt64(), (ulong)table.Length);
                Array.Resize(ref table, n);
                return table;
            }
        }

        public void Dispose()
        {
            m_handle.Dispose();
        }

        delegate int TimeCall(Native.ReaderHandle r, out long ns);

        long? Time(TimeCall call)
        {
            long ns;
            int status = call(Live(), out ns);
            if (status == (int)Status.NotSet) return null;
            Check(status);
            return ns;
        }

        static long FloorDiv(long a, long b)
        {
            long q = a / b;
            return (a % b != 0 && a < 0) ? q - 1 : q;
        }

        Native.ReaderHandle Live()
        {
            if (m_handle.IsClosed) throw new ObjectDisposedException("Qvdjnl.Reader", "the reader of '" + m_path + "' is closed");
            return m_handle;
        }

        void Check(int status)
        {
            if (status != 0) throw Native.Failure(status, m_path, Native.qvdjnl_last_os_error(), null);
        }
    }

    // The C interface as P/Invoke sees it, and what the classes above share.
    public static class Native
    {
        // libQVDjnl.so on Linux (found through LD_LIBRARY_PATH or a dllmap),
        // QVDjnl.dll on Windows (beside the program or on PATH).
        public const string Library = "QVDjnl";
        public const int MaxDevices = 1024;   // QVDJNL_MAX_DEVICES
        internal static readonly DateTime UnixEpoch = new DateTime(1970, 1, 1, 0, 0, 0, DateTimeKind.Utc);
        internal const long NsPerTick = 100;

        // The library's version, "major.minor.patch".
        public static string Version
        {
            get { return Utf8(qvdjnl_version()); }
        }

        // The library's phrase for a status code ("unknown status" for a
        // code it does not know).
        public static string StatusText(Status status)
        {
            return Utf8(qvdjnl_status_text((int)status));
        }

        // A handle the library frees once, when the last call that uses it
        // has returned (SafeHandle counts them): a writer's close may be
        // deferred to the thread whose call ends last, so the close's result
        // is kept here for Close to report.
        internal sealed class WriterHandle : SafeHandle
        {
            readonly object m_gate = new object();
            bool m_bReleased;
            int m_nCloseStatus;
            int m_nCloseOsError;

            public WriterHandle() : base(IntPtr.Zero, true) { }

            public override bool IsInvalid
            {
                get { return handle == IntPtr.Zero; }
            }

            protected override bool ReleaseHandle()
            {
                int status = qvdjnl_writer_close(handle);
                int osError = qvdjnl_last_os_error();
                lock (m_gate) {
                    m_nCloseStatus = status;
                    m_nCloseOsError = osError;
                    m_bReleased = true;
                    Monitor.PulseAll(m_gate);
                }
                // The status goes to Close; false would only be a debugging aid's complaint.
                return true;
            }

            // Closes (once) and waits until the library has closed the
            // writer: its status, or 0 when this handle was closed before.
            public int Close(out int osError)
            {
                bool first;
                lock (m_gate) first = !IsClosed;
                Dispose();
                lock (m_gate) {
                    while (!m_bReleased && !IsInvalid) Monitor.Wait(m_gate);
                    osError = first ? m_nCloseOsError : 0;
                    return first ? m_nCloseStatus : 0;
                }
            }
        }

        internal sealed class ReaderHandle : SafeHandle
        {
            public ReaderHandle() : base(IntPtr.Zero, true) { }

            public override bool IsInvalid
            {
                get { return handle == IntPtr.Zero; }
            }

            protected override bool ReleaseHandle()
            {
                return qvdjnl_reader_close(handle) == 0;
            }
        }

        // UTF-8 with its NUL. A NUL inside would end the path there for the
        // library (a create would then empty another file): refused.
        internal static byte[] EncodePath(string path)
        {
            if (path == null) throw new ArgumentNullException("path");
            if (path.IndexOf('\0') >= 0) throw new ArgumentException("a path holds no NUL character", "path");
            var utf8 = new UTF8Encoding(false, true);
            byte[] bytes = new byte[utf8.GetByteCount(path) + 1];
            utf8.GetBytes(path, 0, path.Length, bytes, 0);
            return bytes;
        }

        internal static long NsFromDateTime(DateTime value)
        {
            if (value.Kind == DateTimeKind.Unspecified)
                throw new ArgumentException("a start time is a UTC or local DateTime, not one of unspecified kind", "value");
            long ticks = value.ToUniversalTime().Ticks - UnixEpoch.Ticks;
            if (ticks > long.MaxValue / NsPerTick || ticks < long.MinValue / NsPerTick)
                throw new ArgumentOutOfRangeException("value", value, "beyond ns since 1970 in 64 bits (1677 to 2262)");
            return ticks * NsPerTick;
        }

        internal static string Utf8(IntPtr text)
        {
            if (text == IntPtr.Zero) return "";
            int length = 0;
            while (Marshal.ReadByte(text, length) != 0) ++length;
            var bytes = new byte[length];
            Marshal.Copy(text, bytes, 0, length);
            return Encoding.UTF8.GetString(bytes);
        }

        internal delegate int TextCall(byte[] text, UIntPtr capacity, out UIntPtr length);

        // A text the library copies out (qvdjnl_reader_damage): asked once
        // for its length, then read whole.
        internal static string Text(TextCall call)
        {
            var text = new byte[256];
            for (;;) {
                UIntPtr length;
                if (call(text, (UIntPtr)text.Length, out length) != 0) return "";
                ulong n = length.ToUInt64();
                if (n < (ulong)text.Length) return Encoding.UTF8.GetString(text, 0, (int)n);
                if (n >= int.MaxValue) return "";
                text = new byte[(int)n + 1];
            }
        }

        // Windows system error codes and POSIX errno values (the same on
        // Linux and macOS) that .NET gives exceptions of their own.
        const int ErrorFileNotFound = 2, ErrorPathNotFound = 3, ErrorAccessDenied = 5;
        const int EPerm = 1, ENoEnt = 2, EAcces = 13, EIsDir = 21;

        static bool OnWindows
        {
            get { return Environment.OSVersion.Platform == PlatformID.Win32NT; }
        }

        // The exception for a failed call: a LogException with the library's
        // phrase, the OS's words when the OS refused.
        internal static LogException Failure(int status, string path, int osError, string detail)
        {
            bool byOs = status == (int)Status.OpenFailed || status == (int)Status.IoError;
            if (!byOs) osError = 0;
            var message = new StringBuilder();
            message.AppendFormat("'{0}': {1}", path, StatusText((Status)status));
            if (detail != null) message.Append(", ").Append(detail);
            if (osError != 0) message.AppendFormat(" ({0})", OsWords(osError));
            return new LogException((Status)status, path, osError, message.ToString());
        }

        // For a failed open or create: FileNotFoundException (a missing file),
        // DirectoryNotFoundException (a missing folder),
        // UnauthorizedAccessException (no access), as File.Open throws them,
        // with the LogException inside; else the LogException.
        internal static Exception OpenFailure(int status, string path, int osError, bool creating)
        {
            LogException error = Failure(status, path, osError, null);
            if (error.Status != Status.OpenFailed) return error;
            if (OnWindows ? osError == ErrorFileNotFound : (osError == ENoEnt && !creating))
                return new FileNotFoundException(error.Message, path, error);
            if (OnWindows ? osError == ErrorPathNotFound : osError == ENoEnt)
                return new DirectoryNotFoundException(error.Message, error);
            if (OnWindows ? osError == ErrorAccessDenied : (osError == EAcces || osError == EPerm || osError == EIsDir))
                return new UnauthorizedAccessException(error.Message, error);
            return error;
        }

        // The OS's own words for its error number: FormatMessage on Windows
        // (through Win32Exception), the C library's strerror elsewhere.
        static string OsWords(int osError)
        {
            try {
                if (OnWindows) return new System.ComponentModel.Win32Exception(osError).Message;
                return Utf8(strerror(osError));
            } catch (Exception e) {
                if (!(e is DllNotFoundException || e is EntryPointNotFoundException)) throw;
                return "OS error " + osError;
            }
        }

        [DllImport("libc", CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        static extern IntPtr strerror(int errnum);

        // The C interface. Paths go as UTF-8 bytes; size_t is UIntPtr; a
        // returned string stays a pointer, the library's static text (the
        // marshaller would free a returned string).
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        static extern IntPtr qvdjnl_status_text(int status);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        static extern IntPtr qvdjnl_version();
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern int qvdjnl_last_os_error();

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern int qvdjnl_writer_create(byte[] path, out WriterHandle writer);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern int qvdjnl_writer_add_events(WriterHandle w, [In] Row[] events, UIntPtr count, out UIntPtr stored);
        [DllImport(Library, EntryPoint = "qvdjnl_writer_add_events", CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern int qvdjnl_writer_add_event(WriterHandle w, [In] ref Row e, UIntPtr count, out UIntPtr stored);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern int qvdjnl_writer_set_start_time(WriterHandle w, long unixNs);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern int qvdjnl_writer_set_duration(WriterHandle w, long ns);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern int qvdjnl_writer_set_sample_rate(WriterHandle w, double hz);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern int qvdjnl_writer_set_devices(WriterHandle w, [In] DeviceInfo[] devices, UIntPtr count);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern int qvdjnl_writer_flush(WriterHandle w);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        static extern int qvdjnl_writer_close(IntPtr w);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern int qvdjnl_reader_open(byte[] path, out ReaderHandle reader);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern long qvdjnl_reader_count(ReaderHandle r);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern int qvdjnl_reader_read_events(ReaderHandle r, long first, UIntPtr count, [Out] Row[] events, out UIntPtr read);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern int qvdjnl_reader_start_time(ReaderHandle r, out long unixNs);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern int qvdjnl_reader_duration(ReaderHandle r, out long ns);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern int qvdjnl_reader_sample_rate(ReaderHandle r, out double hz);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern int qvdjnl_reader_devices(ReaderHandle r, [Out] DeviceInfo[] devices, UIntPtr capacity, out UIntPtr count);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern int qvdjnl_reader_status(ReaderHandle r);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern int qvdjnl_reader_damage(ReaderHandle r, [Out] byte[] text, UIntPtr capacity, out UIntPtr length);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern int qvdjnl_reader_closed_with(ReaderHandle r, out long rows);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        static extern int qvdjnl_reader_close(IntPtr r);
    }
}
