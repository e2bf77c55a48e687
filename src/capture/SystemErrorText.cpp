/*
 * Turns an errno value into a Spanish sentence, first through a switch over known codes and then
 * through a general sentence naming the code. Codes that call for the same explanation share one
 * text, such as the network failures that all say the network folder cannot be reached. The value
 * comes in as a parameter and errno itself is not read, so a caller has to save it before another
 * call can overwrite it.
 */
#include "capture/SystemErrorText.h"

#include <cerrno>
#include <cstring>

namespace velamira {

std::string SystemErrorText(int error) {
  switch (error) {
    case ENOENT: return "La carpeta o el archivo no existe.";
    case ENOTDIR: return "Una parte de la ruta no es una carpeta.";
    case EACCES:
    case EPERM: return "No tienes permiso para escribir ahí.";
    case EROFS: return "El disco o la carpeta solo admite lectura.";
    case ENOSPC: return "No queda espacio libre en el disco.";
    case EDQUOT: return "Se agotó el espacio de disco que tienes asignado.";
    case EFBIG: return "El archivo sería más grande de lo que admite el disco.";
    case EIO: return "El disco informó un error de lectura o escritura.";
    case ENAMETOOLONG: return "La ruta del archivo es demasiado larga.";
    case ELOOP:
      return "La ruta pasa por un enlace simbólico que lleva a sí mismo, o por demasiados enlaces seguidos.";
    case EISDIR: return "Ya hay una carpeta con ese nombre.";
    case EEXIST: return "Ya hay un archivo con ese nombre.";
    case EBUSY:
    case ETXTBSY: return "El archivo está en uso.";
    case EMFILE:
    case ENFILE: return "Hay demasiados archivos abiertos.";
    case ENOMEM: return "No hay memoria suficiente.";
    case EINVAL: return "El sistema de archivos no admite ese nombre de archivo o esa operación.";
    case EILSEQ: return "El sistema de archivos no admite alguno de los caracteres del nombre.";
    case EXDEV: return "No se puede mover el archivo a otro disco.";
    case ENODEV:
    case ENXIO: return "El dispositivo no está disponible.";
    case ESTALE: return "La carpeta de red dejó de estar disponible.";
    case ENOTCONN:
    case ETIMEDOUT:
    case ECONNABORTED:
    case ECONNRESET:
    case ECONNREFUSED:
    case EHOSTDOWN:
    case EHOSTUNREACH:
    case ENETDOWN:
    case ENETUNREACH:
    case ENETRESET:
    case ENOLINK: return "No se puede llegar a la carpeta de red.";
    // EWOULDBLOCK has the same value on Linux, so giving it a case of its own would not compile.
    case EAGAIN: return "El sistema no puede hacerlo en este momento; vuelve a intentarlo.";
    case EINTR: return "La operación se interrumpió.";
    case EPIPE: return "El destino dejó de aceptar datos.";
    case ENOSYS:
    // ENOTSUP equals EOPNOTSUPP on Linux and is covered here as well.
    case EOPNOTSUPP: return "El sistema de archivos no admite esta operación.";
    default: break;
  }
  // This glibc function gives the symbol, such as "EBADF", or null for a number it does not know.
  // An unknown 9999 then reads "número 9999".
  const char* symbol = ::strerrorname_np(error);
  return std::string("El sistema informó un error inesperado (") +
         (symbol != nullptr ? symbol : "número " + std::to_string(error)) + ").";
}

}  // namespace velamira
