// The C# binding (bindings/csharp/Qvdjnl.cs) against the built library,
// run by Mono from ctest: its declarations against the C header, round
// trips of every value, damage, missing and unreadable files, a live log
// written by another process and a writer shared by two threads.
// Usage: QvdjnlTest.exe --header include/qvdjnl_c.h --work DIR [--lib DIR] [case ...]
//        QvdjnlTest.exe --live-writer LOG   (the writer process of LiveLog)
//        QvdjnlTest.exe --no-access LOG     (the checks of NoAccess, as nobody)
// --lib names the folder of the built libraries (for NoAccess run as root).
// Run it in a UTF-8 locale (ctest does): Mono names files by the locale.
using System;
using System.Collections.Generic;
using System.Diagnostics;
using System.IO;
using System.Linq;
using System.Runtime.InteropServices;
using System.Text.RegularExpressions;
using System.Threading;
using Qvdjnl;

class SkipException : Exception
{
    public SkipException(string why) : base(why) { }
}

static class QvdjnlTest
{
    static string s_header;
    static string s_work;
    static string s_lib;

    static int Main(string[] args)
    {
        if (args.Length == 2 && args[0] == "--live-writer") return LiveWriter(args[1]);
        if (args.Length == 2 && args[0] == "--no-access") {
            NoAccessChecks(args[1]);
            Console.WriteLine("no access: refused as the OS refuses");
            return 0;
        }
        var only = new List<string>();
        for (int i = 0; i < args.Length; ++i) {
            if (args[i] == "--header") s_header = args[++i];
            else if (args[i] == "--work") s_work = args[++i];
            else if (args[i] == "--lib") s_lib = args[++i];
            else only.Add(args[i]);
        }
        if (s_header == null || s_work == null) {
            Console.Error.WriteLine("usage: QvdjnlTest.exe --header qvdjnl_c.h --work DIR [case ...]");
            return 2;
        }
        if (Directory.Exists(s_work)) Directory.Delete(s_work, true);
        Directory.CreateDirectory(s_work);

        var cases = new Dictionary<string, Action> {
            { "StatusMatchesHeader", StatusMatchesHeader },
            { "LayoutMatchesHeader", LayoutMatchesHeader },
            { "EventsRoundTrip", EventsRoundTrip },
            { "FileWideValuesRoundTrip", FileWideValuesRoundTrip },
            { "ReadStopsAtTheEnd", ReadStopsAtTheEnd },
            { "LargeBatch", LargeBatch },
            { "DamagedRow", DamagedRow },
            { "CutShortLog", CutShortLog },
            { "NotALog", NotALog },
            { "MissingFile", MissingFile },
            { "NoAccess", NoAccess },
            { "PathsInUtf8", PathsInUtf8 },
            { "LiveLog", LiveLog },
            { "TwoThreadsShareAWriter", TwoThreadsShareAWriter },
            { "CloseWhileAnotherThreadAdds", CloseWhileAnotherThreadAdds },
            { "CutUnderTheWriter", CutUnderTheWriter },
            { "ClosedObjects", ClosedObjects },
        };
        int failed = 0;
        foreach (var c in cases) {
            if (only.Count > 0 && !only.Contains(c.Key)) continue;
            try {
                c.Value();
                Console.WriteLine("ok       " + c.Key);
            } catch (SkipException skip) {
                Console.WriteLine("skipped  " + c.Key + ": " + skip.Message);
            } catch (Exception e) {
                ++failed;
                Console.WriteLine("FAILED   " + c.Key + ": " + e);
            }
        }
        Console.WriteLine(failed == 0 ? "all passed" : failed + " failed");
        return failed == 0 ? 0 : 1;
    }

    // --- checks ---------------------------------------------------------

    static void Check(bool condition, string what)
    {
        if (!condition) throw new Exception("check failed: " + what);
    }

    static void Equal<T>(T expected, T actual, string what)
    {
        if (!EqualityComparer<T>.Default.Equals(expected, actual))
            throw new Exception(string.Format("{0}: expected {1}, got {2}", what, expected, actual));
    }

    static TException Throws<TException>(Action action, string what) where TException : Exception
    {
        try {
            action();
        } catch (TException e) {
            return e;
        } catch (Exception e) {
            throw new Exception(what + ": expected " + typeof(TException).Name + ", got " + e.GetType().Name + ": " + e.Message);
        }
        throw new Exception(what + ": expected " + typeof(TException).Name + ", nothing thrown");
    }

    // Field for field, doubles bit for bit (NaN equals NaN, -0.0 is not 0.0).
    static bool Same(Event a, Event b)
    {
        return a.TimeNs == b.TimeNs && a.Device == b.Device && a.Command == b.Command && a.Signal == b.Signal &&
               a.ValueType == b.ValueType && a.ValueInt == b.ValueInt &&
               BitConverter.DoubleToInt64Bits(a.ValueDouble) == BitConverter.DoubleToInt64Bits(b.ValueDouble) &&
               a.ValueDurationNs == b.ValueDurationNs && a.ValueValid == b.ValueValid && a.ValueBool == b.ValueBool;
    }

    static void SameEvents(Event[] expected, Event[] actual, string what)
    {
        Equal(expected.Length, actual.Length, what + ": count");
        for (int i = 0; i < expected.Length; ++i)
            if (!Same(expected[i], actual[i]))
                throw new Exception(string.Format("{0}: event {1}: expected {2}, got {3}", what, i, expected[i], actual[i]));
    }

    static string WorkPath(string name)
    {
        return Path.Combine(s_work, name);
    }

    // --- the declarations against the header -----------------------------

    static string PascalCase(string snake)
    {
        return string.Concat(snake.ToLowerInvariant().Split('_').Select(w => char.ToUpperInvariant(w[0]) + w.Substring(1)));
    }

    // Every QVDJNL_X_Y code of the header is Status.XY with its value, and
    // Status has no member the header lacks.
    static void StatusMatchesHeader()
    {
        var codes = new Dictionary<string, int>();
        foreach (Match m in Regex.Matches(File.ReadAllText(s_header), @"^#define QVDJNL_([A-Z_]+) (\d+)\b", RegexOptions.Multiline))
            codes[m.Groups[1].Value] = int.Parse(m.Groups[2].Value);
        Equal(codes["MAX_DEVICES"], Native.MaxDevices, "QVDJNL_MAX_DEVICES");
        codes.Remove("MAX_DEVICES");
        Check(codes.Count > 16, "the header's codes were found");
        foreach (var code in codes) {
            Status status;
            Check(Enum.TryParse(PascalCase(code.Key), false, out status), "Status." + PascalCase(code.Key) + " exists for QVDJNL_" + code.Key);
            Equal(code.Value, (int)status, "Status." + status);
            Check(Native.StatusText(status) != Native.StatusText((Status)9999), "the library names QVDJNL_" + code.Key);
        }
        foreach (Status status in Enum.GetValues(typeof(Status)))
            Check(codes.Any(c => PascalCase(c.Key) == status.ToString()), "Status." + status + " is a code of the header");
    }

    // Event, the Row the calls move and DeviceInfo lie as the header's
    // records: its size and offset checks, each field by its name.
    static void LayoutMatchesHeader()
    {
        string header = File.ReadAllText(s_header);
        var sizes = Regex.Matches(header, @"QVDJNL_LAYOUT_CHECK\(sizeof\((\w+)\) == (\d+)");
        Equal(2, sizes.Count, "size checks in the header");
        var events = new[] { typeof(Event), typeof(Row) };
        foreach (Match m in sizes) {
            var types = m.Groups[1].Value == "qvdjnl_event" ? events : new[] { typeof(DeviceInfo) };
            foreach (Type type in types)
                Equal(int.Parse(m.Groups[2].Value), Marshal.SizeOf(type), "size of " + type.Name);
        }
        var offsets = Regex.Matches(header, @"offsetof\(qvdjnl_event, (\w+)\) == (\d+)");
        Check(offsets.Count == 11, "the header checks the offset of each field of qvdjnl_event");
        foreach (Type type in events) {
            foreach (Match m in offsets) {
                string field = m.Groups[1].Value;
                int offset = int.Parse(m.Groups[2].Value);
                if (field == "reserved") {
                    Equal(Marshal.SizeOf(type) - 6, offset, "the reserved bytes end " + type.Name);
                    continue;
                }
                Equal(offset, (int)Marshal.OffsetOf(type, PascalCase(field)), "offset of " + type.Name + "." + PascalCase(field));
            }
        }
        // The booleans are one byte each, 1 for true.
        var e = new Event { ValueValid = true, ValueBool = true };
        IntPtr native = Marshal.AllocHGlobal(56);
        try {
            for (int i = 0; i < 56; ++i) Marshal.WriteByte(native, i, 0xAA);
            Marshal.StructureToPtr(e, native, false);
            Equal((byte)1, Marshal.ReadByte(native, 48), "byte of ValueValid");
            Equal((byte)1, Marshal.ReadByte(native, 49), "byte of ValueBool");
            Equal(0L, Marshal.ReadInt64(native, 40), "ValueDurationNs stays in its 8 bytes");
            // A four-byte BOOL at 49 would still read back: only the reserved bytes tell.
            for (int i = 50; i < 56; ++i) Equal((byte)0xAA, Marshal.ReadByte(native, i), "reserved byte " + i + " is no field's");
        } finally {
            Marshal.FreeHGlobal(native);
        }
    }

    // --- round trips ---------------------------------------------------

    static Event Signal(int device, int kind, Action<Event[]> set)
    {
        var e = new Event[] { Event.Empty };
        e[0].Device = device;
        e[0].Signal = 7;
        e[0].ValueValid = true;
        e[0].ValueType = kind;
        set(e);
        return e[0];
    }

    static Event[] ExtremeEvents()
    {
        var events = new List<Event> { Event.Empty, default(Event) };
        var command = Event.Empty;
        command.TimeNs = 5000000;
        command.Device = 1;
        command.Command = 7;
        events.Add(command);
        foreach (long time in new[] { long.MinValue, long.MaxValue, -1L, 0L, 1L }) {
            var e = Event.Empty;
            e.TimeNs = time;
            events.Add(e);
        }
        foreach (int id in new[] { int.MinValue, int.MaxValue, -1, 0 }) {
            var e = Event.Empty;
            e.Device = id;
            e.Command = id;
            e.Signal = id;
            e.ValueType = id;
            events.Add(e);
        }
        foreach (bool b in new[] { false, true })
            events.Add(Signal(2, 0, e => e[0].ValueBool = b));
        foreach (long v in new[] { long.MinValue, long.MaxValue, -1L, 0L, 1L << 53 })
            events.Add(Signal(3, 1, e => e[0].ValueInt = v));
        foreach (double d in new[] { double.NaN, -0.0, 0.0, double.PositiveInfinity, double.NegativeInfinity,
                                     double.Epsilon, double.MaxValue, double.MinValue, Math.PI,
                                     BitConverter.Int64BitsToDouble(0x7FF4000000000001) /* a signalling NaN's payload */ })
            events.Add(Signal(4, 2, e => e[0].ValueDouble = d));
        foreach (long v in new[] { long.MinValue, long.MaxValue, -1L, 0L })
            events.Add(Signal(5, 3, e => e[0].ValueDurationNs = v));
        // Every slot set at once, whatever the kind says; and a value not valid.
        events.Add(new Event { TimeNs = 9, Device = 6, Command = 1, Signal = 2, ValueType = 99, ValueInt = -42,
                               ValueDouble = -1.5, ValueDurationNs = 123456789, ValueValid = false, ValueBool = true });
        return events.ToArray();
    }

    // Every value kind and extreme value, added one at a time and as a
    // batch, read back by both Read calls.
    static void EventsRoundTrip()
    {
        Event[] events = ExtremeEvents();
        string path = WorkPath("extremes.djnl");
        using (var w = Writer.Create(path)) {
            foreach (var e in events) w.Add(e);
            Equal((long)events.Length, w.Add(events), "events stored by a batch");
            w.Close();
        }
        using (var r = Reader.Open(path)) {
            Equal(2L * events.Length, r.Count, "count");
            Equal(Status.Ok, r.Status, "status");
            Equal("", r.Damage, "damage");
            SameEvents(events, r.Read(0, events.Length), "added one at a time");
            var buffer = new Event[events.Length];
            Equal(events.Length, r.Read(events.Length, buffer), "events read into a buffer");
            SameEvents(events, buffer, "added as a batch");
        }
    }

    static void FileWideValuesRoundTrip()
    {
        string path = WorkPath("file-wide.djnl");
        using (var w = Writer.Create(path)) w.Close();
        using (var r = Reader.Open(path)) {
            Equal(null, r.StartTimeNs, "start time never set");
            Equal(null, r.StartTime, "start time never set");
            Equal(null, r.DurationNs, "duration never set");
            Equal(0, r.Devices.Length, "devices never set");
        }
        foreach (long ns in new[] { long.MinValue, long.MaxValue, -1L, 0L, 1709210096789123457L }) {
            foreach (double hz in new[] { 1000.0, double.NaN, -0.0, double.PositiveInfinity }) {
                using (var w = Writer.Create(path)) {
                    w.StartTimeNs = ns;
                    w.DurationNs = ns;
                    w.SampleRate = hz;
                    w.Close();
                }
                using (var r = Reader.Open(path)) {
                    Equal(ns, r.StartTimeNs.Value, "start time " + ns);
                    // -1 is a duration never set.
                    Equal(ns == -1 ? (long?)null : ns, r.DurationNs, "duration " + ns);
                    Equal(BitConverter.DoubleToInt64Bits(hz), BitConverter.DoubleToInt64Bits(r.SampleRate), "sample rate " + hz);
                    Equal(new DateTime(1970, 1, 1, 0, 0, 0, DateTimeKind.Utc).AddTicks(
                              ns / 100 - (ns % 100 < 0 ? 1 : 0)), r.StartTime.Value, "start time as DateTime " + ns);
                }
            }
        }
        // DateTime: UTC and local times are the same moment; an unspecified
        // kind could be either and is refused.
        var start = new DateTime(2026, 12, 24, 16, 39, 19, DateTimeKind.Utc).AddTicks(2010041);
        foreach (var given in new[] { start, start.ToLocalTime() }) {
            using (var w = Writer.Create(path)) {
                w.StartTime = given;
                Throws<ArgumentException>(() => w.StartTime = new DateTime(2026, 1, 1), "a start time of unspecified kind");
                w.Close();
            }
            using (var r = Reader.Open(path)) {
                Equal(start, r.StartTime.Value, "start time of kind " + given.Kind);
                Equal(DateTimeKind.Utc, r.StartTime.Value.Kind, "start time's kind");
                Equal((start.Ticks - new DateTime(1970, 1, 1).Ticks) * 100, r.StartTimeNs.Value, "start time in ns");
            }
        }
        // The device table: all of its entries; the reader gives the valid ones that lead it.
        var devices = Enumerable.Range(0, Native.MaxDevices).Select(i => new DeviceInfo(i, i % 2 == 0 ? int.MaxValue : -1, i % 2 == 0 ? -1 : int.MinValue)).ToArray();
        using (var w = Writer.Create(path)) {
            Throws<ArgumentException>(() => w.SetDevices(new DeviceInfo[Native.MaxDevices + 1]), "a device table too large");
            w.SetDevices(devices);
            w.SetDevices(new[] { new DeviceInfo(7, 8, -1) });   // entry 0 again; the others keep theirs
            w.Close();
        }
        devices[0] = new DeviceInfo(7, 8, -1);
        using (var r = Reader.Open(path)) {
            var back = r.Devices;
            Equal(devices.Length, back.Length, "devices");
            for (int i = 0; i < devices.Length; ++i)
                Check(devices[i].Value1 == back[i].Value1 && devices[i].Value2 == back[i].Value2 && devices[i].Value3 == back[i].Value3, "device " + i);
        }
        using (var w = Writer.Create(path)) {
            w.SetDevices(new[] { new DeviceInfo(1, 2, -1), new DeviceInfo(1, 2, 3) /* both set: not valid */, new DeviceInfo(3, 4, -1) });
            w.Close();
        }
        using (var r = Reader.Open(path)) Equal(1, r.Devices.Length, "devices up to the first invalid one");
    }

    static Event Numbered(long i)
    {
        var e = Event.Empty;
        // A value unique in the file for i > 0, so that a test can find the row.
        e.TimeNs = i * 1000000 + (i % 7) * 1000;
        e.Device = (int)(i % 5);
        e.Signal = 1;
        e.ValueValid = true;
        e.ValueType = 1;
        e.ValueInt = i;
        return e;
    }

    static Event[] NumberedEvents(long first, int count)
    {
        return Enumerable.Range(0, count).Select(i => Numbered(first + i)).ToArray();
    }

    static string WriteNumbered(string name, int count)
    {
        string path = WorkPath(name);
        using (var w = Writer.Create(path)) {
            w.Add(NumberedEvents(0, count));
            w.Close();
        }
        return path;
    }

    static void ReadStopsAtTheEnd()
    {
        string path = WriteNumbered("ten.djnl", 10);
        using (var r = Reader.Open(path)) {
            SameEvents(NumberedEvents(7, 3), r.Read(7, 100), "a read past the end stops there");
            Equal(0, r.Read(10, 5).Length, "a read at the end");
            Equal(0, r.Read(3, 0).Length, "a read of no events");
            var buffer = Enumerable.Repeat(Numbered(99), 6).ToArray();
            Equal(2, r.Read(8, buffer), "a buffer filled to the end");
            SameEvents(NumberedEvents(8, 2).Concat(Enumerable.Repeat(Numbered(99), 4)).ToArray(), buffer,
                       "a buffer's elements after those read keep theirs");
            Throws<ArgumentOutOfRangeException>(() => r.Read(11, 1), "a read after the end");
            Throws<ArgumentOutOfRangeException>(() => r.Read(-1, 1), "a read before the start");
            Throws<ArgumentOutOfRangeException>(() => r.Read(0, -1), "a negative count");
            Throws<ArgumentNullException>(() => r.Read(0, null), "no buffer");
            // int.MaxValue asked: memory for what the log holds.
            Equal(10, r.Read(0, int.MaxValue).Length, "a read of int.MaxValue events");
        }
    }

    // A batch far larger than a thread's stack, in one call, and read back
    // in one call (the library moves it in chunks).
    static void LargeBatch()
    {
        const int Count = 400000;   // 22 MB of records
        string path = WriteNumbered("large.djnl", Count);
        using (var r = Reader.Open(path)) {
            Equal((long)Count, r.Count, "count");
            SameEvents(NumberedEvents(0, Count), r.Read(0, Count), "the batch read back");
        }
    }

    // --- damage ------------------------------------------------------------

    static int Find(byte[] data, long value)
    {
        byte[] pattern = BitConverter.GetBytes(value);   // little-endian, as the file
        int found = -1;
        for (int i = 0; i + pattern.Length <= data.Length; ++i) {
            int j = 0;
            while (j < pattern.Length && data[i + j] == pattern[j]) ++j;
            if (j < pattern.Length) continue;
            Check(found < 0, "the time value " + value + " is unique in the file");
            found = i;
        }
        Check(found >= 0, "the time value " + value + " is in the file");
        return found;
    }

    // One flipped bit in row 40: the rows before it read, Read names the
    // row, the rows after it read, the reader says damaged.
    static void DamagedRow()
    {
        string path = WriteNumbered("flipped.djnl", 100);
        byte[] data = File.ReadAllBytes(path);
        data[Find(data, Numbered(40).TimeNs) + 2] ^= 0x01;
        File.WriteAllBytes(path, data);
        using (var r = Reader.Open(path)) {
            Equal(100L, r.Count, "count");
            var e = Throws<DamagedLogException>(() => r.Read(0, 100), "a read over the damaged row");
            Equal(40L, e.Row, "the damaged row");
            Equal(Status.Damaged, e.Status, "the exception's status");
            Equal(Status.Damaged, r.Status, "the reader's status after the read");
            var buffer = new Event[100];
            e = Throws<DamagedLogException>(() => r.Read(10, buffer), "a read into a buffer over the damaged row");
            Equal(40L, e.Row, "the damaged row, read into a buffer");
            SameEvents(NumberedEvents(10, 30), buffer.Take(30).ToArray(), "the rows before the damaged one");
            SameEvents(NumberedEvents(41, 59), r.Read(41, 100), "the rows after the damaged one");
            e = Throws<DamagedLogException>(() => r.Read(40, 1), "the damaged row alone");
            Equal(40L, e.Row, "the damaged row alone");
        }
    }

    // A cleanly closed log that lost its end: damaged from the open, its
    // rows read, and a read to its end names the first row lost.
    static void CutShortLog()
    {
        string path = WriteNumbered("cut.djnl", 100);
        byte[] data = File.ReadAllBytes(path);
        Array.Resize(ref data, Find(data, Numbered(60).TimeNs) + 3);
        File.WriteAllBytes(path, data);
        using (var r = Reader.Open(path)) {
            Equal(60L, r.Count, "the rows that remain");
            Equal(Status.Damaged, r.Status, "status at the open");
            Check(r.Damage.Contains("100"), "the damage names the count the log was closed with: " + r.Damage);
            SameEvents(NumberedEvents(0, 50), r.Read(0, 50), "rows before the cut");
            var e = Throws<DamagedLogException>(() => r.Read(50, 100), "a read to the end of the cut log");
            Equal(60L, e.Row, "the first row lost");
            e = Throws<DamagedLogException>(() => r.Read(0, new Event[100]), "a read into a buffer to the end of the cut log");
            Equal(60L, e.Row, "the first row lost, read into a buffer");
        }
        // The same cut made in place while a reader has the log open (a log
        // rotation that copies and truncates): the reader learns it at its
        // next read.
        path = WriteNumbered("cut-under-reader.djnl", 100);
        long cut = Find(File.ReadAllBytes(path), Numbered(60).TimeNs) + 3;
        using (var r = Reader.Open(path)) {
            Equal(100L, r.Count, "rows before the cut");
            using (var f = new FileStream(path, FileMode.Open, FileAccess.Write, FileShare.ReadWrite)) f.SetLength(cut);
            var e = Throws<DamagedLogException>(() => r.Read(0, 100), "a read over the cut");
            Equal(60L, e.Row, "the first row the file no longer holds");
            Equal(Status.Damaged, r.Status, "status after the cut");
            Equal(60L, r.Count, "the rows that remain");
            SameEvents(NumberedEvents(0, 50), r.Read(0, 50), "rows before the cut");
            e = Throws<DamagedLogException>(() => r.Read(50, 100), "a read to the end of the log cut under the reader");
            Equal(60L, e.Row, "the first row lost, once counted");
        }
    }

    // Files that are not sound logs: a LogException with the status, never
    // an I/O exception of another kind.
    static void NotALog()
    {
        var cases = new[] {
            new { Name = "empty.djnl", Bytes = new byte[0], Status = Status.TooSmall },
            new { Name = "text.djnl", Bytes = Enumerable.Repeat((byte)'x', 100000).ToArray(), Status = Status.BadMagic },
        };
        foreach (var c in cases) {
            string path = WorkPath(c.Name);
            File.WriteAllBytes(path, c.Bytes);
            var e = Throws<LogException>(() => Reader.Open(path).Dispose(), c.Name);
            Equal(c.Status, e.Status, c.Name);
            Equal(path, e.Path, c.Name + ": the exception's path");
            Check(e.Message.Contains(Native.StatusText(c.Status)), c.Name + ": the message gives the library's words: " + e.Message);
        }
        // A folder: the OS's refusal, as File.Open gives it.
        Throws<UnauthorizedAccessException>(() => Reader.Open(s_work).Dispose(), "a folder opened as a log");
    }

    static void MissingFile()
    {
        string path = WorkPath("missing.djnl");
        var e = Throws<FileNotFoundException>(() => Reader.Open(path).Dispose(), "a missing file");
        Equal(path, e.FileName, "the missing file's name");
        var inner = e.InnerException as LogException;
        Check(inner != null, "the library's exception is inside");
        Equal(Status.OpenFailed, inner.Status, "its status");
        Check(inner.OsError != 0, "the OS's number");
        var d = Throws<DirectoryNotFoundException>(() => Writer.Create(WorkPath("no-such-folder/x.djnl")).Dispose(), "a create in a missing folder");
        Check(d.InnerException is LogException, "the library's exception is inside");
        Check(!File.Exists(path), "a failed open creates nothing");
    }

    static string Quoted(string[] args)
    {
        return string.Join(" ", args.Select(a => "'" + a + "'"));
    }

    static void Run(string program, params string[] args)
    {
        using (var p = Process.Start(new ProcessStartInfo(program, Quoted(args)) { UseShellExecute = false })) {
            p.WaitForExit();
            Equal(0, p.ExitCode, program + " exit code");
        }
    }

    // A log of mode 000 in a folder its user cannot write: opening it and
    // creating over it or beside it is UnauthorizedAccessException.
    static void NoAccessChecks(string path)
    {
        var e = Throws<UnauthorizedAccessException>(() => Reader.Open(path).Dispose(), "a file of mode 000");
        var inner = (LogException)e.InnerException;
        Equal(Status.OpenFailed, inner.Status, "its status");
        Check(inner.OsError != 0, "the OS's number");
        Throws<UnauthorizedAccessException>(() => Writer.Create(path).Dispose(), "a create over a file of mode 000");
        string beside = Path.Combine(Path.GetDirectoryName(path), "new.djnl");
        Throws<UnauthorizedAccessException>(() => Writer.Create(beside).Dispose(), "a create in a folder without write access");
    }

    // Root passes every permission check: then the checks run in a child
    // as nobody, from copies of this program and the libraries in a folder
    // nobody may enter (wherever the build tree lies).
    static void NoAccess()
    {
        string folder = Path.Combine(Path.GetTempPath(), "qvdjnl-csharp-" + Process.GetCurrentProcess().Id);
        if (Directory.Exists(folder)) Directory.Delete(folder, true);
        Directory.CreateDirectory(folder);
        string path = Path.Combine(folder, "unreadable.djnl");
        try {
            using (var w = Writer.Create(path)) {
                w.Add(NumberedEvents(0, 3));
                w.Close();
            }
            string stage = Path.Combine(folder, "stage");
            Directory.CreateDirectory(stage);
            Run("chmod", "000", path);
            bool root = true;
            try {
                File.OpenRead(path).Dispose();
            } catch (UnauthorizedAccessException) {
                root = false;
            }
            if (!root) {
                Run("chmod", "555", folder);
                NoAccessChecks(path);
            } else {
                if (s_lib == null) throw new SkipException("run as root, which reads every file, and no --lib to run the checks as nobody");
                string self = typeof(QvdjnlTest).Assembly.Location;
                File.Copy(self, Path.Combine(stage, Path.GetFileName(self)));
                foreach (string lib in Directory.GetFiles(s_lib, "lib*.so*"))
                    File.Copy(lib, Path.Combine(stage, Path.GetFileName(lib)));   // links followed: each name a file
                Run("chmod", "-R", "a+rX", stage);
                Run("chmod", "755", folder);
                string mono = Process.GetCurrentProcess().MainModule.FileName;
                var start = new ProcessStartInfo("setpriv", Quoted(new[] {
                    "--reuid=nobody", "--regid=nogroup", "--clear-groups", mono, "--debug",
                    Path.Combine(stage, Path.GetFileName(self)), "--no-access", path })) {
                    UseShellExecute = false, RedirectStandardOutput = true, RedirectStandardError = true
                };
                start.EnvironmentVariables["LD_LIBRARY_PATH"] = stage;
                start.EnvironmentVariables["HOME"] = stage;
                using (var child = Process.Start(start)) {
                    string output = child.StandardOutput.ReadToEnd() + child.StandardError.ReadToEnd();
                    child.WaitForExit();
                    Check(child.ExitCode == 0, "the checks as nobody (run as root, which reads every file): " + output);
                    Console.WriteLine("         (run as root, which reads every file: the checks ran as nobody)");
                }
            }
        } finally {
            Run("chmod", "-R", "u+rwX", folder);
            Directory.Delete(folder, true);
        }
    }

    static void PathsInUtf8()
    {
        foreach (string name in new[] { "Messung-Ä-ö-ß.djnl", "測定.djnl", "emoji-\U0001F600.djnl" }) {
            string path = WorkPath(name);
            using (var w = Writer.Create(path)) {
                w.Add(Numbered(1));
                w.Close();
            }
            Check(File.Exists(path), name + " is the name on disk");
            using (var r = Reader.Open(path)) SameEvents(new[] { Numbered(1) }, r.Read(0, 1), name);
        }
        Throws<ArgumentException>(() => Writer.Create(WorkPath("a\0b.djnl")), "a path with a NUL");
        Throws<ArgumentNullException>(() => Reader.Open(null), "no path");
    }

    // --- processes and threads -------------------------------------------

    const int LiveBatches = 5, LiveBatch = 40;

    // The writer process of LiveLog: a batch for each line on its standard
    // input, "stored N" after each; closes at the end of its input.
    static int LiveWriter(string path)
    {
        using (var w = Writer.Create(path)) {
            w.SampleRate = 500;
            Console.WriteLine("created");
            long stored = 0;
            while (Console.ReadLine() != null) {
                stored += w.Add(NumberedEvents(stored, LiveBatch));
                Console.WriteLine("stored " + stored);
            }
            w.Close();
        }
        return 0;
    }

    static void LiveLog()
    {
        string path = WorkPath("live.djnl");
        string mono = Process.GetCurrentProcess().MainModule.FileName;
        string self = typeof(QvdjnlTest).Assembly.Location;
        var start = new ProcessStartInfo(mono, "'" + self + "' --live-writer '" + path + "'") {
            UseShellExecute = false, RedirectStandardInput = true, RedirectStandardOutput = true
        };
        using (var writer = Process.Start(start)) {
            try {
                Equal("created", writer.StandardOutput.ReadLine(), "the writer's first line");
                // The path has a writer: a second one is refused, the log left as it is.
                var locked = Throws<LogException>(() => Writer.Create(path).Dispose(), "a second writer");
                Equal(Status.Locked, locked.Status, "a second writer's status");
                using (var r = Reader.Open(path)) {
                    Equal(0L, r.Count, "a new live log");
                    Equal(500.0, r.SampleRate, "a value set by the live writer");
                    for (int batch = 1; batch <= LiveBatches; ++batch) {
                        writer.StandardInput.WriteLine("add");
                        writer.StandardInput.Flush();
                        Equal("stored " + batch * LiveBatch, writer.StandardOutput.ReadLine(), "the writer's report");
                        // The count follows the writer: the batch is there once it said so.
                        Equal((long)batch * LiveBatch, r.Count, "count after batch " + batch);
                        SameEvents(NumberedEvents((batch - 1) * LiveBatch, LiveBatch),
                                   r.Read((batch - 1) * LiveBatch, 1000), "batch " + batch);
                    }
                    writer.StandardInput.Close();
                    Check(writer.WaitForExit(60000), "the writer ends");
                    Equal(0, writer.ExitCode, "the writer's exit code");
                    Equal((long)LiveBatches * LiveBatch, r.Count, "count once closed");
                    Equal(Status.Ok, r.Status, "status once closed");
                }
            } finally {
                if (!writer.HasExited) writer.Kill();
            }
        }
        using (var r = Reader.Open(path)) SameEvents(NumberedEvents(0, LiveBatches * LiveBatch), r.Read(0, 1000), "the closed log");
    }

    // Two threads add batches to one writer: each batch lands whole, as
    // consecutive rows, and each thread's batches in its order.
    static void TwoThreadsShareAWriter()
    {
        const int Batches = 200, Batch = 25;
        string path = WorkPath("threads.djnl");
        using (var w = Writer.Create(path)) {
            var errors = new List<Exception>();
            var threads = Enumerable.Range(1, 2).Select(device => new Thread(() => {
                try {
                    for (int b = 0; b < Batches; ++b) {
                        var events = Enumerable.Range(0, Batch).Select(i => {
                            var e = Event.Empty;
                            e.Device = device;
                            e.ValueInt = b * Batch + i;
                            return e;
                        }).ToArray();
                        Equal((long)Batch, w.Add(events), "a batch");
                        if (b % 50 == 0) w.SampleRate = device;
                    }
                } catch (Exception e) {
                    lock (errors) errors.Add(e);
                }
            })).ToList();
            threads.ForEach(t => t.Start());
            threads.ForEach(t => t.Join());
            if (errors.Count > 0) throw errors[0];
            w.Close();
        }
        using (var r = Reader.Open(path)) {
            Event[] all = r.Read(0, 2 * Batches * Batch);
            Equal(2 * Batches * Batch, all.Length, "count");
            var next = new Dictionary<int, long> { { 1, 0 }, { 2, 0 } };
            for (int row = 0; row < all.Length; row += Batch) {
                int device = all[row].Device;
                Check(next.ContainsKey(device), "row " + row + " is of a thread");
                for (int i = 0; i < Batch; ++i) {
                    Equal(device, all[row + i].Device, "row " + (row + i) + ": its batch's thread");
                    Equal(next[device]++, all[row + i].ValueInt, "row " + (row + i) + ": its place in its thread's order");
                }
            }
        }
    }

    // One thread closes the writer while another adds batches: the close
    // waits for the add in flight, later adds are ObjectDisposedException,
    // and the log is complete with every batch an add reported.
    static void CloseWhileAnotherThreadAdds()
    {
        const int Batch = 1000;
        string path = WorkPath("close-while-adding.djnl");
        var w = Writer.Create(path);
        long added = 0;
        Exception ended = null;
        var adder = new Thread(() => {
            try {
                for (long b = 0; ; ++b) {
                    w.Add(NumberedEvents(b * Batch, Batch));
                    Interlocked.Increment(ref added);
                }
            } catch (Exception e) {
                ended = e;
            }
        });
        adder.Start();
        while (Interlocked.Read(ref added) < 20) Thread.Sleep(1);
        w.Close();
        Check(adder.Join(60000), "the adding thread ends");
        Check(ended is ObjectDisposedException, "an add after the close: " + ended);
        using (var r = Reader.Open(path)) {
            Equal(Interlocked.Read(ref added) * Batch, r.Count, "every batch reported stored, none more");
            Equal(Status.Ok, r.Status, "a log closed cleanly");
            Equal(0, r.Damage.Length, "no damage");
            SameEvents(NumberedEvents(0, (int)r.Count), r.Read(0, (int)r.Count), "the batches");
        }
    }

    // Another process (here, this one) cuts the log under its writer: the
    // writer's next add fails with an I/O error and Close says the log
    // could not be completed; Dispose after it throws nothing.
    static void CutUnderTheWriter()
    {
        string path = WorkPath("cut-under-writer.djnl");
        var w = Writer.Create(path);
        try {
            w.Add(NumberedEvents(0, 100));
            using (var f = new FileStream(path, FileMode.Open, FileAccess.Write, FileShare.ReadWrite)) f.SetLength(100);
            var e = Throws<LogException>(() => w.Add(NumberedEvents(100, 10)), "an add after the cut");
            Equal(Status.IoError, e.Status, "the add's status");
            Equal(0L, e.Stored.Value, "events stored by the failed add");
            e = Throws<LogException>(() => w.Close(), "the close of the cut log");
            Equal(Status.IoError, e.Status, "the close's status");
            w.Close();   // closed already: nothing more to say
        } finally {
            w.Dispose();
        }
    }

    static void ClosedObjects()
    {
        string path = WriteNumbered("closed.djnl", 3);
        var r = Reader.Open(path);
        r.Dispose();
        r.Dispose();
        Throws<ObjectDisposedException>(() => { var n = r.Count; }, "Count of a closed reader");
        Throws<ObjectDisposedException>(() => r.Read(0, 1), "Read of a closed reader");
        var w = Writer.Create(WorkPath("closed-writer.djnl"));
        w.Close();
        w.Dispose();
        Throws<ObjectDisposedException>(() => w.Add(Numbered(1)), "Add of a closed writer");
        Throws<ObjectDisposedException>(() => w.Flush(), "Flush of a closed writer");
        // A reader released by the collector, not disposed, lets the path be written again.
        OpenAndDrop(path);
        GC.Collect();
        GC.WaitForPendingFinalizers();
        using (var again = Writer.Create(path)) again.Close();
    }

    static void OpenAndDrop(string path)
    {
        Reader.Open(path);
    }
}
