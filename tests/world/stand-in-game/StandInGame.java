package net.morvenhald.standin;

import java.io.IOException;
import java.io.PrintWriter;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.security.MessageDigest;
import java.security.NoSuchAlgorithmException;
import java.time.LocalTime;
import java.time.format.DateTimeFormatter;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;
import java.util.Properties;
import java.util.TreeMap;
import java.util.UUID;

// Stands in for the game's main class in tests and in the demo. It writes what
// it was started with to stand-in-report.json in its working folder, a few
// lines in the game's log format to logs/latest.log, then runs for a while and
// exits.
//
// The site token never leaves the process as text: the report carries its
// SHA-256 instead, and the log never mentions it.
//
// System properties it reads:
//   morvenhald.standin.millis    how long it runs (default 20000)
//   morvenhald.standin.exitCode  its exit status (default 0)
public final class StandInGame {
  private static final String TOKEN_PROPERTY = "morvenhald.token";
  private static final DateTimeFormatter CLOCK = DateTimeFormatter.ofPattern("HH:mm:ss");

  private StandInGame() {}

  public static void main(String[] args) throws Exception {
    Path folder = Paths.get(System.getProperty("user.dir"));
    long millis = Long.getLong("morvenhald.standin.millis", 20000L);
    int exitCode = Integer.getInteger("morvenhald.standin.exitCode", 0);

    writeReport(folder, args);
    Files.createDirectories(folder.resolve("logs"));
    try (PrintWriter log = new PrintWriter(Files.newBufferedWriter(
        folder.resolve("logs").resolve("latest.log"), StandardCharsets.UTF_8))) {
      line(log, "main/INFO", "Loading Minecraft " + argument(args, "--version")
          + " with Fabric Loader (stand-in)");
      line(log, "Render thread/INFO", "Setting user: " + argument(args, "--username"));
      line(log, "Render thread/WARN", "Stand-in game: no world is rendered");
      String server = argument(args, "--quickPlayMultiplayer");
      if (!server.isEmpty()) line(log, "Render thread/INFO", "Connecting to " + server);
      long deadline = System.nanoTime() + millis * 1_000_000L;
      long tick = 0;
      while (System.nanoTime() < deadline) {
        Thread.sleep(Math.min(1000L, Math.max(1L, (deadline - System.nanoTime()) / 1_000_000L)));
        tick += 1;
        if (tick % 5 == 0) line(log, "Server thread/INFO", "Still running after " + tick + " s");
      }
      line(log, "Render thread/INFO", "Stopping!");
    }
    System.exit(exitCode);
  }

  private static void line(PrintWriter log, String thread, String text) {
    log.println("[" + LocalTime.now().format(CLOCK) + "] [" + thread + "]: " + text);
    log.flush();
  }

  // The value after `name` in the game arguments, "" when absent.
  private static String argument(String[] args, String name) {
    for (int i = 0; i + 1 < args.length; i++) {
      if (args[i].equals(name)) return args[i + 1];
    }
    return "";
  }

  private static void writeReport(Path folder, String[] args)
      throws IOException, NoSuchAlgorithmException {
    StringBuilder out = new StringBuilder();
    out.append("{\n  \"workingFolder\": ").append(quote(folder.toString()));
    out.append(",\n  \"pid\": ").append(ProcessHandle.current().pid());
    out.append(",\n  \"args\": ").append(list(List.of(args)));
    // The game's own offline identity of the player it was started for.
    String offline = "OfflinePlayer:" + argument(args, "--username");
    out.append(",\n  \"offlineUuid\": ")
        .append(quote(UUID.nameUUIDFromBytes(offline.getBytes(StandardCharsets.UTF_8)).toString()));
    out.append(",\n  \"commandLine\": ").append(list(commandLine()));
    out.append(",\n  \"properties\": {");
    Properties properties = System.getProperties();
    Map<String, String> sorted = new TreeMap<>();
    for (String name : properties.stringPropertyNames()) {
      String value = properties.getProperty(name);
      sorted.put(name, name.equals(TOKEN_PROPERTY) ? "sha256:" + sha256(value) : value);
    }
    String separator = "\n    ";
    for (Map.Entry<String, String> entry : sorted.entrySet()) {
      out.append(separator).append(quote(entry.getKey())).append(": ").append(quote(entry.getValue()));
      separator = ",\n    ";
    }
    out.append("\n  }\n}\n");
    Path report = folder.resolve("stand-in-report.json");
    Path partial = folder.resolve("stand-in-report.json.part");
    Files.writeString(partial, out.toString(), StandardCharsets.UTF_8);
    Files.move(partial, report, java.nio.file.StandardCopyOption.REPLACE_EXISTING,
        java.nio.file.StandardCopyOption.ATOMIC_MOVE);
  }

  // The process's command line as the system shows it to others.
  private static List<String> commandLine() throws IOException {
    byte[] raw = Files.readAllBytes(Paths.get("/proc/self/cmdline"));
    List<String> parts = new ArrayList<>();
    int start = 0;
    for (int i = 0; i < raw.length; i++) {
      if (raw[i] == 0) {
        parts.add(new String(raw, start, i - start, StandardCharsets.UTF_8));
        start = i + 1;
      }
    }
    return parts;
  }

  private static String sha256(String text) throws NoSuchAlgorithmException {
    byte[] digest = MessageDigest.getInstance("SHA-256").digest(text.getBytes(StandardCharsets.UTF_8));
    StringBuilder hex = new StringBuilder();
    for (byte b : digest) hex.append(String.format("%02x", b & 0xff));
    return hex.toString();
  }

  private static String list(List<String> values) {
    StringBuilder out = new StringBuilder("[");
    for (int i = 0; i < values.size(); i++) {
      if (i > 0) out.append(", ");
      out.append(quote(values.get(i)));
    }
    return out.append("]").toString();
  }

  private static String quote(String text) {
    StringBuilder out = new StringBuilder("\"");
    for (int i = 0; i < text.length(); i++) {
      char c = text.charAt(i);
      switch (c) {
        case '"': out.append("\\\""); break;
        case '\\': out.append("\\\\"); break;
        case '\n': out.append("\\n"); break;
        case '\r': out.append("\\r"); break;
        case '\t': out.append("\\t"); break;
        default:
          if (c < 0x20) out.append(String.format("\\u%04x", (int) c));
          else out.append(c);
      }
    }
    return out.append('"').toString();
  }
}
