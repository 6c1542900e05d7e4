// Placeholder page: shows that the back end answers.
(function () {
  "use strict";
  window.__VEXORANT__.invoke("greet", { name: "Vexorant" }).then(
    (text) => { document.getElementById("greeting").textContent = text; },
    (error) => { document.getElementById("greeting").textContent = String(error); });
})();
