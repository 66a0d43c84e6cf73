// Reads a servers.dat as the game does, through DataInputStream (readUTF for
// every name and string), and prints each tag: its kind, its name and its
// string value as the hexadecimal UTF-8 of the Java string.
import java.io.BufferedInputStream;
import java.io.DataInputStream;
import java.io.FileInputStream;
import java.io.IOException;
import java.nio.charset.StandardCharsets;

public class ReadServersDat {
  private static final StringBuilder out = new StringBuilder();

  private static String hex(String text) {
    StringBuilder sb = new StringBuilder();
    for (byte b : text.getBytes(StandardCharsets.UTF_8)) sb.append(String.format("%02x", b & 0xFF));
    return sb.toString();
  }

  // The payload of a tag of type `type`; `name` is already printed.
  private static void payload(DataInputStream in, int type, String name) throws IOException {
    switch (type) {
      case 1:
        out.append("byte ").append(name).append(' ').append(in.readByte()).append('\n');
        break;
      case 8:
        out.append("string ").append(name).append(' ').append(hex(in.readUTF())).append('\n');
        break;
      case 9: {
        int element = in.readByte();
        int count = in.readInt();
        out.append("list ").append(name).append(' ').append(element).append(' ').append(count)
            .append('\n');
        for (int i = 0; i < count; i++) {
          if (element == 10) out.append("compound\n");
          payload(in, element, "");
        }
        break;
      }
      case 10:
        while (true) {
          int inner = in.readByte();
          if (inner == 0) {
            out.append("end\n");
            break;
          }
          payload(in, inner, hex(in.readUTF()));
        }
        break;
      default:
        throw new IOException("unexpected tag " + type);
    }
  }

  public static void main(String[] args) throws IOException {
    try (DataInputStream in =
        new DataInputStream(new BufferedInputStream(new FileInputStream(args[0])))) {
      int root = in.readByte();
      if (root != 10) throw new IOException("root is tag " + root);
      out.append("compound ").append(hex(in.readUTF())).append('\n');
      payload(in, 10, "");
      out.append(in.read() == -1 ? "eof\n" : "trailing bytes\n");
    }
    System.out.write(out.toString().getBytes(StandardCharsets.UTF_8));
    System.out.flush();
  }
}
